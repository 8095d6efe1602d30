# Writes the menu entry at install time, for the prefix the files are going
# under (the configured one, `cmake --install --prefix`, or CPack's), so that
# it names the program and the sample folder where they really are. The
# install rules set APP_ID, ENTRY_TEMPLATE, ENTRY_STAGING (a folder of the
# build tree), BINDIR and DATADIR (relative to the prefix, or absolute).

# A string value of a desktop entry: its escapes.
function(desktop_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Exec is a command line: a path with a space, a quote or another reserved
# character in it is quoted, and, as the entry's string escapes come first,
# every backslash is written twice once more.
function(desktop_exec_argument out path)
  set(argument "${path}")
  if(argument MATCHES "[^-A-Za-z0-9_./+,:@=]")
    string(REPLACE "\\" "\\\\" argument "${argument}")
    string(REPLACE "\"" "\\\"" argument "${argument}")
    string(REPLACE "`" "\\`" argument "${argument}")
    string(REPLACE "$" "\\$" argument "${argument}")
    set(argument "\"${argument}\"")
  endif()
  string(REPLACE "%" "%%" argument "${argument}")
  desktop_string(argument "${argument}")
  set(${out} "${argument}" PARENT_SCOPE)
endfunction()

function(under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

under_prefix(bindir "${BINDIR}")
under_prefix(datadir "${DATADIR}")
desktop_exec_argument(DESKTOP_EXEC "${bindir}/trayicontest")
desktop_string(DESKTOP_PATH "${datadir}/trayicontest")
# One staged copy a prefix, so installs under two prefixes never share one.
string(MD5 prefix_key "${CMAKE_INSTALL_PREFIX}")
set(staged "${ENTRY_STAGING}/${prefix_key}/${APP_ID}.desktop")
configure_file("${ENTRY_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${staged}")
