# Runs at install time, so that Exec names the program where it is really installed: the prefix
# given to `cmake --install --prefix` is only known now. An absolute path works from the menu
# whether or not the prefix's bin folder is on the session's PATH.
if(IS_ABSOLUTE "${MORVANE_INSTALL_BINDIR}")
  set(program "${MORVANE_INSTALL_BINDIR}/morvane")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${MORVANE_INSTALL_BINDIR}/morvane")
endif()
# A path with a character the Exec rules reserve is quoted, and its backslashes doubled as the
# string escapes ask.
if(program MATCHES "^[A-Za-z0-9/._+,=@-]+$")
  set(MORVANE_DESKTOP_EXEC "${program}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(MORVANE_DESKTOP_EXEC "\"${quoted}\"")
endif()
# Written straight to its place: a copy in the build folder would belong to root after a sudo
# install and stop the next install as the user.
set(folder "${CMAKE_INSTALL_PREFIX}/${MORVANE_INSTALL_DATADIR}/applications")
set(entry "${folder}/${MORVANE_BUNDLE_ID}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
configure_file("${MORVANE_ENTRY_TEMPLATE}" "$ENV{DESTDIR}${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
