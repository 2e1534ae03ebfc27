# Builds the library from the source tree in Release, as a user would,
# whatever this build tree's sanitizers, and installs it into a fresh
# prefix; checks that no sanitizer reached the installed library; then
# builds and runs, with no special flags (the build tree's CXX_FLAGS
# alone), a separate project that finds the
# package there with find_package(TZLib), and the same program built with
# the flags of pkg-config's tzlib.pc; and the README's own example project,
# CMakeLists.txt and main.cpp as the README shows them. With a shared
# libtzlib, the project
# links tzlib::tzlib (the shared library) and tzlib::tzlib_static (the
# static one), each checked by what it needs.
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")

# The build tree's compiler and its CXX_FLAGS, so that the library and its
# users share one standard library (-stdlib=libc++ in a libc++ tree).
set(compiler "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")

set(prefix "${WORK_DIR}/prefix")
set(release "${WORK_DIR}/release")
fresh_dir("${WORK_DIR}")

run_checked("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${release}"
  ${compiler} -DCMAKE_BUILD_TYPE=Release "-DTZLIB_SHARED=${SHARED}"
  -DTZLIB_BUILD_BENCH=OFF -DTZLIB_BUILD_TESTS=OFF -DTZLIB_BUILD_PERF=OFF)
run_checked("${CMAKE_COMMAND}" --build "${release}")
run_checked("${CMAKE_COMMAND}" --install "${release}" --prefix "${prefix}")
expect_files("${prefix}"
  include/tzlib/TZLIB.h include/tzlib/Classes.h include/tzlib/SysUtils.h include/tzlib/MessagePump.h include/tzlib/TZExport.h
  ${LIBDIR}/libtzlib.a
  ${LIBDIR}/pkgconfig/tzlib.pc
  ${LIBDIR}/cmake/TZLib/TZLibConfig.cmake
  ${LIBDIR}/cmake/TZLib/TZLibConfigVersion.cmake
  ${LIBDIR}/cmake/TZLib/TZLibTargets.cmake)

# Sanitizer flags belong to a build tree; none may reach what is installed.
run_checked(nm -A "${prefix}/${LIBDIR}/libtzlib.a")
string(REGEX MATCH "[^\n]*__(asan|ubsan|sanitizer)[^\n]*" sanitized "${run_output}")
if(sanitized)
  message(FATAL_ERROR "the installed libtzlib.a holds sanitizer symbols, e.g. ${sanitized}")
endif()
if(SHARED)
  set(shared TRUE)
  expect_files("${prefix}" ${LIBDIR}/libtzlib.so ${LIBDIR}/libtzlib.so.1 ${LIBDIR}/libtzlib.so.${VERSION})
  set(targets tzlib::tzlib tzlib::tzlib_static)
  # Its exports are the public API of the installed headers.
  find_program(PYTHON3 python3 REQUIRED)
  run_checked("${PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/check_exports.py" "${prefix}/include/tzlib"
    "${prefix}/${LIBDIR}/libtzlib.so.${VERSION}")
  message(STATUS "${run_output}")
else()
  set(shared FALSE)
  set(targets tzlib::tzlib)
endif()

# Fails unless the program's dynamic section names libtzlib.so.1 exactly
# when EXPECTED is true.
function(expect_linked_to_shared program expected)
  run_checked(objdump -p "${program}")
  if(run_output MATCHES "NEEDED +libtzlib\\.so\\.1\n")
    set(linked TRUE)
  else()
    set(linked FALSE)
  endif()
  if(NOT linked STREQUAL expected)
    message(FATAL_ERROR "${program}: linked to libtzlib.so.1 is ${linked}, expected ${expected}")
  endif()
endfunction()

foreach(target IN LISTS targets)
  string(REPLACE "::" "_" build "${target}")
  set(build "${WORK_DIR}/${build}")
  run_checked("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DTZLIB_EXPECTED_VERSION=${VERSION}"
    "-DTZLIB_TARGET=${target}"
    ${compiler}
    -DCMAKE_BUILD_TYPE=Release)

  # The package must come from the prefix, not from some other installation.
  file(STRINGS "${build}/CMakeCache.txt" found REGEX "^TZLib_DIR:")
  if(NOT found MATCHES "^TZLib_DIR:PATH=${prefix}/")
    message(FATAL_ERROR "TZLib was found elsewhere: ${found}")
  endif()

  run_checked("${CMAKE_COMMAND}" --build "${build}")
  run_checked("${build}/consumer")
  message(STATUS "${target}: ${run_output}")
  if(shared AND target STREQUAL "tzlib::tzlib")
    expect_linked_to_shared("${build}/consumer" TRUE)
  else()
    expect_linked_to_shared("${build}/consumer" FALSE)
  endif()
endforeach()

# The README's example, copied out of README.md as it stands there, compresses
# a file of 2 MB (about 2,000 codec steps) and shows the progress only when
# the percentage changes.
set(example "${WORK_DIR}/readme-example")
write_readme_example("${SOURCE_DIR}" "${example}" original)
run_checked("${CMAKE_COMMAND}" -S "${example}" -B "${example}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
  ${compiler} -Wdev)
if(run_output MATCHES "CMake Warning" OR run_error MATCHES "CMake Warning")
  message(FATAL_ERROR "the README's CMakeLists.txt gives a warning:\n${run_error}")
endif()
run_checked("${CMAKE_COMMAND}" --build "${example}/build")
run_checked("${example}/build/app" "${example}/in.txt" "${example}/out.zz")
string(REGEX MATCHALL "%" shown "${run_error}")
list(LENGTH shown shown)
if(shown LESS 2 OR shown GREATER 101 OR NOT run_error MATCHES "%\ndone\n$")
  message(FATAL_ERROR "the README's example showed ${shown} percentages, not one a change: ${run_error}")
endif()
expect_readme_example_output("${example}" ${original})
message(STATUS "the README's example: ${shown} percentages shown, ${original} -> ${compressed} bytes")

# pkg-config: the flags of the installed tzlib.pc alone build the program.
find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message("SKIPPED: pkg-config is not installed; the CMake package was checked")
  return()
endif()
set(pc_env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig")
# zlib and libdeflate are private requirements: a static library alone
# needs --static, as pkg-config has it.
if(shared)
  set(pc_static "")
else()
  set(pc_static --static)
endif()
run_checked("${CMAKE_COMMAND}" -E env "${pc_env}" "${PKG_CONFIG}" --cflags --libs ${pc_static} tzlib)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run_checked("${CXX_COMPILER}" ${cxx_flags} -std=c++17 -o "${WORK_DIR}/consumer-pkgconfig"
  "${CONSUMER_DIR}/consumer.cpp" ${pc_flags})
run_checked("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}" "${WORK_DIR}/consumer-pkgconfig")
message(STATUS "pkg-config: ${run_output}")
expect_linked_to_shared("${WORK_DIR}/consumer-pkgconfig" ${shared})
