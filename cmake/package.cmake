# `make package` (cpack in the build folder): quorvax_<version>_<arch>.deb with everything
# `cmake --install` puts in place, installed under /usr, and, where the score table server is
# built, quorvax-scores_<version>_<arch>.deb with the server as a systemd service (the install
# component "scores", src/scores/CMakeLists.txt). Name, version, summary and home address come
# from project() in the top CMakeLists.txt.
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
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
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
# One package for each install component: the game's files, which name no component, and the
# server's.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME quorvax)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
# Each package's synopsis is the first line of its own description: CPack puts the project's
# summary in front of every package's unless that summary is CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_PACKAGE_NAME} built using CMake")
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${PROJECT_DESCRIPTION}\n${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
if(TARGET quorvax-scores)
  list(APPEND CPACK_COMPONENTS_ALL scores)
  set(CPACK_DEBIAN_SCORES_PACKAGE_NAME quorvax-scores)
  set(CPACK_DEBIAN_SCORES_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_SCORES_PACKAGE_SECTION net)
  # deb-systemd-helper and deb-systemd-invoke, for the maintainer scripts.
  set(CPACK_DEBIAN_SCORES_PACKAGE_DEPENDS "init-system-helpers (>= 1.52)")
  set(CPACK_DEBIAN_SCORES_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/data/scores/conffiles ${PROJECT_SOURCE_DIR}/data/scores/postinst
      ${PROJECT_SOURCE_DIR}/data/scores/prerm ${PROJECT_SOURCE_DIR}/data/scores/postrm)
  set(CPACK_DEBIAN_SCORES_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_SCORES_DESCRIPTION
"Score table server for the QUORVAX shooting game
quorvax-scores keeps a score table for QUORVAX over HTTP. Players send the
games they recorded; the server replays each one on the game's own core and
ranks the score that the replay shows. It serves the table as JSON and as a
web page.

The package runs it as a systemd service under a user of its own, listening
on 127.0.0.1:8421, with its table in an SQLite file; several servers can share
one PostgreSQL database instead. quorvax-scores list, remove and rename let
the table's keeper look after the entries.")
endif()
include(CPack)
