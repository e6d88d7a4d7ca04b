# The key latency benchmark runs the built program beside the end-to-end tests' X client on a
# private desktop. The parts of the tests' desktop harness it needs are built here on their own,
# so the bench build needs no test suite.
find_package(GTest REQUIRED)
pkg_check_modules(KEY_LATENCY_X REQUIRED IMPORTED_TARGET xcb xcb-xkb xcb-xtest xcb-xinput xkbcommon
                  xkbcommon-x11)
set(harness ${PROJECT_SOURCE_DIR}/tests)
foreach(client xclient ttylogger qtclient)
  add_executable(key_latency_${client} ${harness}/desktop/clients/${client}.cpp)
  target_compile_features(key_latency_${client} PRIVATE cxx_std_20)
  target_include_directories(key_latency_${client} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endforeach()
target_link_libraries(key_latency_xclient PRIVATE PkgConfig::KEY_LATENCY_X)
target_link_libraries(key_latency_ttylogger PRIVATE PkgConfig::KEY_LATENCY_X)
target_link_libraries(key_latency_qtclient PRIVATE Qt6::Widgets)

add_library(key_latency_harness STATIC
  ${harness}/desktop/DesktopSession.cpp ${harness}/desktop/DesktopSessionClients.cpp
  ${harness}/desktop/PhysicalKeyboard.cpp ${harness}/desktop/GuardScene.cpp
  ${harness}/desktop/clients/ClientLog.cpp ${harness}/desktop/clients/Clients.cpp
  ${harness}/support/TempDir.cpp ${harness}/support/Wait.cpp ${harness}/support/Tools.cpp)
target_include_directories(key_latency_harness PUBLIC ${harness} PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(key_latency_harness PUBLIC morvane_settings GTest::gtest nlohmann_json::nlohmann_json
                      PRIVATE PkgConfig::KEY_LATENCY_X)
target_compile_definitions(key_latency_harness PRIVATE
                           MORVANE_EXECUTABLE="$<TARGET_FILE:morvane>"
                           MORVANE_XCLIENT="$<TARGET_FILE:key_latency_xclient>"
                           MORVANE_QTCLIENT="$<TARGET_FILE:key_latency_qtclient>"
                           MORVANE_TTY_LOGGER="$<TARGET_FILE:key_latency_ttylogger>"
                           MORVANE_GTKCLIENT="${harness}/desktop/clients/gtkclient.py")
add_dependencies(key_latency_harness morvane key_latency_xclient key_latency_qtclient
                 key_latency_ttylogger)
target_link_libraries(KeyLatencyBench PRIVATE key_latency_harness)
