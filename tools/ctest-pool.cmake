# Read by ctest from a folder of its own (./dev test writes the folder's
# CTestTestfile.cmake, which sets POOL_BUILDS to the build folders and
# includes this file): every test of those builds in one ctest run, so that
# one -j schedules them all by cost and the RESOURCE_LOCKs hold across them.
#
# Both builds name their tests alike, and set_tests_properties sets a
# property on every test of that name, so one build's environment (its
# program) would land on the other's test. Each test is named here after
# its build, "BUILD/NAME", and its properties are set under that name.
#
# An entry's COST (the longest first, so that none is left to run alone at
# the end) is a guess made before it ever ran; ctest prefers a COST it is
# given to the times it measured, so where this folder's
# Testing/Temporary/CTestCostData.txt has a time for a test, the guess is
# left out and the time from the last run counts.

# The generated files set no policies; this file uses IN_LIST and while().
cmake_policy(VERSION 3.13)

set(_pool_measured "")
set(_pool_costs "${POOL_DIR}/Testing/Temporary/CTestCostData.txt")
if(EXISTS "${_pool_costs}")
  # "NAME RUNS COST" lines, then "---" and the names of the last failures.
  file(STRINGS "${_pool_costs}" _pool_lines)
  foreach(_pool_line IN LISTS _pool_lines)
    if(_pool_line STREQUAL "---")
      break()
    endif()
    if(_pool_line MATCHES "^(.+) [0-9]+ [0-9.e+-]+$")
      list(APPEND _pool_measured "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

# Each argument goes on as a bracket argument, untouched: an argument may
# hold a ";" (an ENVIRONMENT list), which ${ARGV} would split.
function(add_test)
  set(code "_add_test([==[${POOL_BUILD}/${ARGV0}]==]")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND code " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${code})")
endfunction()

# set_tests_properties(NAME... PROPERTIES PROPERTY VALUE...)
function(set_tests_properties)
  set(code "_set_tests_properties(")
  set(all_measured TRUE)
  math(EXPR last "${ARGC} - 1")
  set(i 0)
  while(i LESS_EQUAL last AND NOT ARGV${i} STREQUAL "PROPERTIES")
    set(name "${POOL_BUILD}/${ARGV${i}}")
    if(NOT name IN_LIST _pool_measured)
      set(all_measured FALSE)
    endif()
    string(APPEND code " [==[${name}]==]")
    math(EXPR i "${i} + 1")
  endwhile()
  string(APPEND code " PROPERTIES")
  math(EXPR i "${i} + 1")
  while(i LESS last)
    math(EXPR value "${i} + 1")
    if(NOT (all_measured AND ARGV${i} STREQUAL "COST"))
      string(APPEND code " [==[${ARGV${i}}]==] [==[${ARGV${value}}]==]")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  cmake_language(EVAL CODE "${code})")
endfunction()

foreach(POOL_BUILD IN LISTS POOL_BUILDS)
  subdirs("${POOL_BUILD_ROOT}/${POOL_BUILD}")
endforeach()
