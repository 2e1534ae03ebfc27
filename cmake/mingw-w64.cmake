# Cross build for Windows x86-64 with Debian's mingw-w64 (the posix-threads
# compiler, which has std::thread), and zlib for it from libz-mingw-w64-dev:
#
#   cmake --preset windows     (CMakePresets.json), or
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Packages are looked for under the cross root only, pkg-config's among
# them, so that the host's libdeflate or ISA-L is never taken for Windows'.
# A project that uses an installed cross build with this file gives its
# prefix in CMAKE_FIND_ROOT_PATH (-DCMAKE_FIND_ROOT_PATH=PREFIX), or sets
# TZLib_DIR to PREFIX/lib/cmake/TZLib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TZLIB_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TZLIB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TZLIB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TZLIB_MINGW_TRIPLET}-windres)

# The cross root, after any root a project gives (-DCMAKE_FIND_ROOT_PATH).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TZLIB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the cross root's .pc files and nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TZLIB_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs that run without the compiler's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Wine runs the test programs (gtest_discover_tests, CTest): headless,
# quiet, in a prefix of the build tree's own, which its first start makes.
find_program(TZLIB_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TZLIB_WINE)
  find_program(TZLIB_WINE NAMES wine64 wine)
endif()
if(TZLIB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" "${TZLIB_WINE}")
endif()
