# Debian packages, made with `cpack -G DEB` in the build directory:
#   tzbench_<version>_<arch>.deb    the bench (component bench)
#   tzlib-dev_<version>_<arch>.deb  library, headers, CMake package (component dev)

set(CPACK_PACKAGE_NAME tzbench)
set(CPACK_PACKAGE_VENDOR "TZLib developers")
set(CPACK_PACKAGE_CONTACT "TZLib developers <tzlib-devel@tzlib.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# CPack's default summary, which it does not put before each package's own
# description: the first line of that is the package's summary.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev)
if(TARGET tzbench)
  list(APPEND CPACK_COMPONENTS_ALL bench)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_BENCH_PACKAGE_NAME tzbench)
set(CPACK_DEBIAN_BENCH_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_BENCH_DESCRIPTION "Test bench for the TZLib stream codec
tzbench is a small Qt 6 window that times a zlib compress/decompress round
trip of the file raw.dat in its working directory (writing Ziped.dat and
UnZiped.dat) and can run an endless stress loop of such round trips.
The menu entry starts it in ~/tzbench, with a sample raw.dat on first start.")
# The libraries come from dpkg-shlibdeps; the xcb platform plugin is only a
# recommendation of Qt's GUI library, but without it no window opens.
set(CPACK_DEBIAN_BENCH_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_BENCH_PACKAGE_DEPENDS "qt6-qpa-plugins")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME tzlib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "TZLib stream codec: static library, headers and CMake package
TZLib runs zlib over whole byte streams in 1 KiB steps and calls a message
pump hook between steps, so that a GUI stays responsive during a long run.
Use it with find_package(TZLib) and target_link_libraries(... tzlib::tzlib).")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libdeflate-dev, pkg-config")

include(CPack)
