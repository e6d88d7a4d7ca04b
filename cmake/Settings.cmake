# One settings target that every project target links: language level, warnings, sanitizers.
add_library(morvane_settings INTERFACE)
target_compile_features(morvane_settings INTERFACE cxx_std_20)
target_compile_options(morvane_settings INTERFACE -Wall -Wextra -Wpedantic)
if(MORVANE_WERROR)
  target_compile_options(morvane_settings INTERFACE -Werror)
endif()

if(MORVANE_SANITIZE STREQUAL "address")
  target_compile_options(morvane_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(morvane_settings INTERFACE -fsanitize=address,undefined)
elseif(MORVANE_SANITIZE STREQUAL "thread")
  target_compile_options(morvane_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(morvane_settings INTERFACE -fsanitize=thread)
elseif(NOT MORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The test builds link the subsystem libraries as shared ones: well over a hundred test binaries
# would otherwise each carry a sanitized copy of them, several gigabytes in all.
if(MORVANE_SHARED_LIBRARIES)
  set(MORVANE_LIBRARY_TYPE SHARED)
else()
  set(MORVANE_LIBRARY_TYPE STATIC)
endif()

# morvane_library(<name> SOURCES ... DEPS ...): one library per subsystem folder. DEPS are the
# only targets the folder may use; ARCHITECTURE.md lists what each folder may depend on.
function(morvane_library name)
  cmake_parse_arguments(ML "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${MORVANE_LIBRARY_TYPE} ${ML_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC morvane_settings ${ML_DEPS} PRIVATE ${ML_PRIVATE_DEPS})
  # The program's own libraries, for an install of a shared build.
  set_property(GLOBAL APPEND PROPERTY MORVANE_PROGRAM_LIBRARIES ${name})
endfunction()

# morvane_test(<name> SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(morvane_test name)
  cmake_parse_arguments(MT "OWN_MAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${MT_SOURCES})
  target_link_libraries(${name} PRIVATE morvane_settings ${MT_DEPS} GTest::gtest GTest::gmock)
  if(NOT MT_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${MT_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
