# Makes the archive a per-user install updates from: what `cmake --install` puts under a prefix,
# with entries relative to it (bin/morvane, share/...), packed as .tar.xz.
#   cmake -DMORVANE_BUILD_DIR=<build> -DMORVANE_ARCHIVE=<out.tar.xz> [-DMORVANE_ARCHIVE_LEVEL=<0-9>]
#         -P MakeReleaseArchive.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required MORVANE_BUILD_DIR MORVANE_ARCHIVE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "MakeReleaseArchive: ${required} is not set")
  endif()
endforeach()

get_filename_component(archive "${MORVANE_ARCHIVE}" ABSOLUTE)
get_filename_component(out_folder "${archive}" DIRECTORY)
set(staging "${archive}.staging")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}" "${out_folder}")

# Stripped as the .deb is: the archive is downloaded by every user who updates.
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${MORVANE_BUILD_DIR}" --prefix "${staging}"
                        --strip
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "MakeReleaseArchive: cmake --install failed")
endif()

# The menu entry installed with the prefix names the staging folder; the per-user install writes
# its own with the path it installs to, so the packed one names the program alone.
file(GLOB entries "${staging}/share/applications/*.desktop")
foreach(entry ${entries})
  file(READ "${entry}" text)
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=morvane" text "${text}")
  file(WRITE "${entry}" "${text}")
endforeach()

# Only what the prefix holds, each by its relative name, so the archive has no top folder; files
# owned by nobody in particular, in a fixed order. The folders the install made follow the umask,
# which may be 000: no entry is packed writable by group or others, whatever it was.
file(GLOB tops RELATIVE "${staging}" "${staging}/*")
list(SORT tops)
set(tar_options --sort=name --owner=0 --group=0 --numeric-owner --mode=go-w)
# SOURCE_DATE_EPOCH, when set, gives the entries a fixed time, so a rebuild packs the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  list(APPEND tar_options "--mtime=@$ENV{SOURCE_DATE_EPOCH}")
endif()
# A test that only unpacks the archive asks for a quick, light compression.
if(NOT DEFINED MORVANE_ARCHIVE_LEVEL)
  set(MORVANE_ARCHIVE_LEVEL 6)
endif()
file(REMOVE "${archive}")
execute_process(COMMAND tar ${tar_options} -C "${staging}" -cf - -- ${tops}
                COMMAND xz -T0 -${MORVANE_ARCHIVE_LEVEL} -c
                OUTPUT_FILE "${archive}" RESULTS_VARIABLE packed)
file(REMOVE_RECURSE "${staging}")
if(NOT packed STREQUAL "0;0")
  file(REMOVE "${archive}")
  message(FATAL_ERROR "MakeReleaseArchive: packing ${archive} failed")
endif()
message(STATUS "Release archive: ${archive}")
