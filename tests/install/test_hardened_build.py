"""The program as this build makes it (./dev build's) is hardened as Debian
builds its packages; the package's own binary is checked with the package."""

import re

from conftest import hardening_check


def test_the_built_program_passes_hardening_check(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M).group(1)
    # Fortified calls need an optimised build, which a Debug build is not.
    hardening_check(build_dir / "trayicontest", *(["--nofortify"] if build_type == "Debug" else []))
