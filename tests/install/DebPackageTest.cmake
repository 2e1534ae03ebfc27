# Builds the Debian packages with CPack and checks their control fields and
# contents; for the bench, also that the menu entry's launcher starts the
# bench in ~/tzbench with a raw.dat there.
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")

find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("SKIPPED: dpkg-deb is not installed")
  return()
endif()

fresh_dir("${WORK_DIR}")
run_checked("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")

# Sets <prefix>_FILE, <prefix>_DEPENDS and <prefix>_CONTENTS for the package.
function(read_package name prefix)
  file(GLOB deb "${WORK_DIR}/${name}_${VERSION}_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "no ${name}_${VERSION}_*.deb was made")
  endif()
  run_checked("${DPKG_DEB}" -f "${deb}" Package Version Depends Maintainer Description)
  message(STATUS "${name}:\n${run_output}")
  if(NOT run_output MATCHES "Package: ${name}\n" OR NOT run_output MATCHES "Version: ${VERSION}\n"
     OR NOT run_output MATCHES "Maintainer: [^\n]+<[^\n]+@" OR NOT run_output MATCHES "Description: [^\n]+\n ")
    message(FATAL_ERROR "${name}: control fields incomplete")
  endif()
  string(REGEX MATCH "Depends: [^\n]*" depends "${run_output}")
  run_checked("${DPKG_DEB}" -c "${deb}")
  set(${prefix}_FILE "${deb}" PARENT_SCOPE)
  set(${prefix}_DEPENDS "${depends}" PARENT_SCOPE)
  set(${prefix}_CONTENTS "${run_output}" PARENT_SCOPE)
endfunction()

function(expect_in_listing listing)
  foreach(path IN LISTS ARGN)
    if(NOT listing MATCHES " \\./usr/${path}(\n| ->)")
      message(FATAL_ERROR "the package lacks /usr/${path}:\n${listing}")
    endif()
  endforeach()
endfunction()

function(expect_depends depends)
  foreach(package IN LISTS ARGN)
    if(NOT depends MATCHES "[ ,]${package}( |,|$)")
      message(FATAL_ERROR "'${depends}' lacks ${package}")
    endif()
  endforeach()
endfunction()

read_package(tzlib-dev dev)
expect_depends("${dev_DEPENDS}" zlib1g-dev)
expect_in_listing("${dev_CONTENTS}"
  include/tzlib/TZLIB.h include/tzlib/Classes.h include/tzlib/SysUtils.h include/tzlib/MessagePump.h
  "lib/[^ \n]*libtzlib\\.a"
  "lib/[^ \n]*cmake/TZLib/TZLibConfig\\.cmake"
  "lib/[^ \n]*cmake/TZLib/TZLibConfigVersion\\.cmake"
  "lib/[^ \n]*cmake/TZLib/TZLibTargets\\.cmake")

if(NOT WITH_BENCH)
  message("SKIPPED: the bench is not built, so only tzlib-dev was checked")
  return()
endif()

read_package(tzbench bench)
expect_depends("${bench_DEPENDS}" libqt6widgets6 zlib1g qt6-qpa-plugins libc6)
expect_in_listing("${bench_CONTENTS}"
  bin/tzbench bin/tzbench-launch share/applications/tzbench.desktop share/tzbench/raw.dat
  share/icons/hicolor/scalable/apps/tzbench.svg
  share/icons/hicolor/48x48/apps/tzbench.png
  share/icons/hicolor/128x128/apps/tzbench.png)
if(bench_CONTENTS MATCHES "/usr/include/")
  message(FATAL_ERROR "the development files belong in tzlib-dev, not in tzbench")
endif()

# The menu entry: its program and icon are in the package.
set(root "${WORK_DIR}/root")
run_checked("${DPKG_DEB}" -x "${bench_FILE}" "${root}")
set(desktop "${root}/usr/share/applications/tzbench.desktop")
file(STRINGS "${desktop}" exec REGEX "^Exec=")
file(STRINGS "${desktop}" icon REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=tzbench-launch" OR NOT icon STREQUAL "Icon=tzbench")
  message(FATAL_ERROR "unexpected menu entry: ${exec} ${icon}")
endif()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  run_checked("${DESKTOP_FILE_VALIDATE}" "${desktop}")
endif()

# The launcher, with a stand-in for the bench that notes where it started.
set(home "${WORK_DIR}/home")
file(MAKE_DIRECTORY "${home}")
file(WRITE "${root}/usr/bin/tzbench" "#!/bin/sh\npwd > \"$HOME/started-in\"\n")
file(CHMOD "${root}/usr/bin/tzbench" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
run_checked("${CMAKE_COMMAND}" -E env "HOME=${home}" "${root}/usr/bin/tzbench-launch")
file(STRINGS "${home}/started-in" started_in)
if(NOT started_in STREQUAL "${home}/tzbench")
  message(FATAL_ERROR "the bench started in '${started_in}', not in ~/tzbench")
endif()
run_checked("${CMAKE_COMMAND}" -E compare_files "${home}/tzbench/raw.dat" "${root}/usr/share/tzbench/raw.dat")

# A raw.dat of the user's own is kept on later starts.
file(WRITE "${home}/tzbench/raw.dat" "the user's own data")
run_checked("${CMAKE_COMMAND}" -E env "HOME=${home}" "${root}/usr/bin/tzbench-launch")
file(READ "${home}/tzbench/raw.dat" kept)
if(NOT kept STREQUAL "the user's own data")
  message(FATAL_ERROR "the launcher replaced the user's raw.dat")
endif()
