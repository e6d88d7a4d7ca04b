# What `cmake --install` and the .deb put on a machine: the program, its menu entry, its icons in
# the hicolor theme and its AppStream description. The desktop file id is the bundle identifier,
# the name other programs know it by.
include(GNUInstallDirs)

install(TARGETS morvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A shared build (the test presets) installs its libraries privately beside the program, so that
# an installed copy runs without its build folder.
if(MORVANE_SHARED_LIBRARIES)
  get_property(libraries GLOBAL PROPERTY MORVANE_PROGRAM_LIBRARIES)
  set_target_properties(morvane PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/morvane")
  set_target_properties(${libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/morvane)
endif()

install(CODE "
  set(MORVANE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MORVANE_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(MORVANE_BUNDLE_ID \"${MORVANE_BUNDLE_ID}\")
  set(MORVANE_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/morvane.desktop.in\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)

# "Grant Access…" opens this copy of the README from an installed program.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morvane)

set(icon ${PROJECT_SOURCE_DIR}/src/qt/tray/icons/morvane.svg)
install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The sizes menus and docks ask for; a theme without them scales the SVG at each lookup.
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}/morvane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/data/icons/${size}x${size}
    COMMAND morvane_render_icon ${icon} ${size} ${png}
    DEPENDS morvane_render_icon ${icon} VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(morvane_icons ALL DEPENDS ${icon_pngs})

# The release date follows SOURCE_DATE_EPOCH when set, so a rebuild gives the same file.
string(TIMESTAMP MORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
set(MORVANE_METAINFO_URL "")
if(NOT MORVANE_WEB_URL STREQUAL "")
  set(MORVANE_METAINFO_URL "  <url type=\"homepage\">${MORVANE_WEB_URL}</url>\n")
endif()
configure_file(${PROJECT_SOURCE_DIR}/data/morvane.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/data/${MORVANE_BUNDLE_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${MORVANE_BUNDLE_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
