# The GoogleTest targets GTest::gtest and GTest::gtest_main, for the tests,
# the benchmarks and the fuzz targets.
#
# Debian's libgtest.a is built against libstdc++ for Linux and does not
# link into a tree built with libc++ (TZLIB_LIBCXX) or for another system
# (a cross build, such as Windows'): such a tree builds GoogleTest from
# Debian's source package (googletest, /usr/src/googletest) with its own
# compiler into its own build directory, and installs none of it.
set(TZLIB_GTEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest sources for a build with libc++ or a cross build (Debian's package googletest)")

if(TARGET GTest::gtest)
  return()
endif()
if(NOT TZLIB_LIBCXX AND NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()
if(NOT EXISTS "${TZLIB_GTEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "a build with libc++ or a cross build needs GoogleTest's sources in ${TZLIB_GTEST_SOURCE}: "
    "install the package googletest (scripts/install_deps.sh), or set TZLIB_GTEST_SOURCE")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory("${TZLIB_GTEST_SOURCE}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
