# Installs the build into a fresh prefix, then builds and runs a separate
# project that finds the package there with find_package(TZLib).
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")

set(prefix "${WORK_DIR}/prefix")
fresh_dir("${WORK_DIR}")

run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
expect_files("${prefix}"
  include/tzlib/TZLIB.h include/tzlib/Classes.h include/tzlib/SysUtils.h include/tzlib/MessagePump.h include/tzlib/TZExport.h
  ${LIBDIR}/libtzlib.a
  ${LIBDIR}/cmake/TZLib/TZLibConfig.cmake
  ${LIBDIR}/cmake/TZLib/TZLibConfigVersion.cmake
  ${LIBDIR}/cmake/TZLib/TZLibTargets.cmake)

# A library built with sanitizers needs them in the program that links it.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run_checked("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DTZLIB_EXPECTED_VERSION=${VERSION}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  "-DCMAKE_CXX_FLAGS=${flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${flags}")

# The package must come from the prefix, not from some other installation.
file(STRINGS "${WORK_DIR}/build/CMakeCache.txt" found REGEX "^TZLib_DIR:")
if(NOT found MATCHES "^TZLib_DIR:PATH=${prefix}/")
  message(FATAL_ERROR "TZLib was found elsewhere: ${found}")
endif()

run_checked("${CMAKE_COMMAND}" --build "${WORK_DIR}/build")
run_checked("${WORK_DIR}/build/consumer")
message(STATUS "${run_output}")
