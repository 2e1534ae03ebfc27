# Install rules, the CMake package and the Debian packages.
#
#   component dev    static library, public headers, CMake package config
#                    -> Debian package tzlib-dev
#   component bench  the Qt bench, its menu entry, icon and launcher
#                    -> Debian package tzbench

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TZLIB_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TZLib")

install(TARGETS tzlib tzplatform EXPORT TZLibTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
install(FILES
    codec/TZLIB.h
    codec/TZLibThreaded.h
    platform/Classes.h
    platform/SysUtils.h
    platform/MessagePump.h
    platform/TZExport.h
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tzlib" COMPONENT dev)
install(EXPORT TZLibTargets NAMESPACE tzlib::
  DESTINATION "${TZLIB_CMAKE_DIR}" COMPONENT dev)

configure_package_config_file(cmake/TZLibConfig.cmake.in
  "${PROJECT_BINARY_DIR}/TZLibConfig.cmake"
  INSTALL_DESTINATION "${TZLIB_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TZLibConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/TZLibConfig.cmake"
    "${PROJECT_BINARY_DIR}/TZLibConfigVersion.cmake"
  DESTINATION "${TZLIB_CMAKE_DIR}" COMPONENT dev)

if(TARGET tzbench)
  install(TARGETS tzbench RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT bench)
  # The menu entry starts the launcher, which gives the bench a working
  # directory with a raw.dat in it (see packaging/tzbench-launch).
  install(PROGRAMS packaging/tzbench-launch DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT bench)
  install(FILES packaging/tzbench.desktop
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT bench)
  install(FILES packaging/tzbench.svg
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT bench)
  foreach(size 48 128)
    install(FILES packaging/tzbench-${size}.png
      DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
      RENAME tzbench.png COMPONENT bench)
  endforeach()
  install(FILES "${PROJECT_BINARY_DIR}/packaging/raw.dat"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/tzbench" COMPONENT bench)
  # A sample input for the first start: the library's own sources, so the
  # bench has text of a realistic kind to time.
  set(TZLIB_SAMPLE_SOURCES
    codec/TZLIB.h codec/TZLIB.cpp
    platform/Classes.h platform/Classes.cpp
    platform/SysUtils.h platform/SysUtils.cpp
    platform/MessagePump.h platform/MessagePump.cpp)
  list(TRANSFORM TZLIB_SAMPLE_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/packaging/raw.dat"
    COMMAND "${CMAKE_COMMAND}" -D "OUTPUT=${PROJECT_BINARY_DIR}/packaging/raw.dat"
      -D "INPUTS=${TZLIB_SAMPLE_SOURCES}" -P "${PROJECT_SOURCE_DIR}/cmake/Concatenate.cmake"
    DEPENDS ${TZLIB_SAMPLE_SOURCES} "${PROJECT_SOURCE_DIR}/cmake/Concatenate.cmake"
    COMMENT "Making the bench's sample raw.dat" VERBATIM)
  add_custom_target(tzbench_sample ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/raw.dat")
endif()

include(cmake/Package.cmake)
