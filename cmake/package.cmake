# `make package` (cpack in the build folder): quorvax_<version>_<arch>.deb with everything
# `cmake --install` puts in place, installed under /usr. Name, version, summary and home
# address come from project() in the top CMakeLists.txt.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvax)
set(CPACK_PACKAGE_VENDOR "The QUORVAX developers")
set(CPACK_PACKAGE_CONTACT "${QUORVAX_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian keeps games in /usr/games under section "games"; this package installs its programs
# in /usr/bin like any other desktop application, so it is filed with the X programs.
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The package's dependencies are read from the binaries' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The menu bar's Japanese text needs a font that has it; the labels need none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
# The synopsis is project()'s DESCRIPTION; CPack indents these lines and marks the blank one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"QUORVAX is a small single-player shooting game in one fixed-size window. Your
ship slides along the bottom of a black field and fires one shot at a time at
a formation of fifteen enemies that marches sideways, steps down at every
turn, speeds up as the stage goes on and fires back. A saucer crosses the top
now and then; five bunkers each stop one of your shots. Clear the formation to
reach the next, faster stage; three hits and the game is over.

The package also holds quorvax-replay, which plays the game from a script
without a window and prints its state as JSON.")
include(CPack)
