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
set(entry "${MORVANE_ENTRY_DIR}/${MORVANE_BUNDLE_ID}.desktop")
configure_file("${MORVANE_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MORVANE_INSTALL_DATADIR}/applications"
     TYPE FILE FILES "${entry}")
