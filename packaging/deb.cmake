# The Debian package, made by `cpack -G DEB` from a build configured with
# CMAKE_INSTALL_PREFIX=/usr (./dev package does both). Its dependencies are
# read from the program's binary by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trayicontest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "trayicontest developers <developers@trayicontest.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test program for a notification-area (tray) icon on X11")
set(CPACK_PACKAGE_DESCRIPTION
    "One window carries buttons that show and hide a tray icon, an About button
and a check box that draws an icon file onto the window; one popup menu
(Exit, HideWnd, ShowWnd, About) serves the window and the tray icon.
The tray icon reaches StatusNotifierItem hosts on the session bus and XEmbed
system trays, and follows them as they come and go.

The program reads trayicon.ico and laza.ico from its working directory and
writes no files; the menu entry starts it in a folder holding a sample of
each.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped, with no debug package beside it: the release build that ./dev
# package makes carries no debug information to split off, so only the
# symbol table goes. Debugging is done on ./dev build's RelWithDebInfo.
set(CPACK_STRIP_FILES ON)
include(CPack)
