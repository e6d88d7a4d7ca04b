# `cpack` on the release build: a .deb for Debian 12, its dependencies worked out by
# dpkg-shlibdeps from the libraries the program really links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VERSION "${MORVANE_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ostelle")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps applications from quitting by accident")
set(CPACK_PACKAGE_DESCRIPTION
    "A tray utility that swallows a single press of the quit shortcut and lets the application \
quit only on a hold while a meter fills, or a double press; with per-application rules, Undo \
Quit, RAM Saver, Quit All Other Apps and usage statistics.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The staging folder goes in DESTDIR, not in the prefix, so the menu entry names /usr/bin.
set(CPACK_SET_DESTDIR ON)
# Debian's packages carry no debug information; the build folder keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ostelle <packages@morvane.invalid>" CACHE STRING
    "The .deb's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(NOT MORVANE_WEB_URL STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MORVANE_WEB_URL}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound theme and PulseAudio backend give the program its sounds, which it does without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcanberra-pulse, sound-theme-freedesktop")
# A shared build's own libraries are found where they were built.
if(MORVANE_SHARED_LIBRARIES)
  get_property(libraries GLOBAL PROPERTY MORVANE_PROGRAM_LIBRARIES)
  foreach(library ${libraries})
    get_target_property(folder ${library} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${folder})
  endforeach()
endif()
include(CPack)

# `release-archive`: morvane-<version>-linux-<arch>.tar.xz in the build folder, what the maker
# publishes for per-user installs to update from (scripts/make-release.sh writes its feed entry).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" MORVANE_ARCH)
set(MORVANE_RELEASE_ARCHIVE
    "${PROJECT_BINARY_DIR}/morvane-${MORVANE_APP_VERSION}-linux-${MORVANE_ARCH}.tar.xz")
add_custom_target(release-archive
  COMMAND ${CMAKE_COMMAND} -DMORVANE_BUILD_DIR=${PROJECT_BINARY_DIR}
          -DMORVANE_ARCHIVE=${MORVANE_RELEASE_ARCHIVE}
          -P ${PROJECT_SOURCE_DIR}/cmake/MakeReleaseArchive.cmake
  VERBATIM)
add_dependencies(release-archive morvane morvane_icons)
# `user-install`: that archive installed for the user who builds (morvane --install-user).
add_custom_target(user-install COMMAND morvane --install-user ${MORVANE_RELEASE_ARCHIVE} VERBATIM)
add_dependencies(user-install release-archive)
