# Install rules and the CMake package, by component:
#
#   runtime  the shared library libtzlib.so.1 (with TZLIB_SHARED)
#   dev      headers, libtzlib.so, the static library, the CMake package
#            TZLib, tzlib.pc
#   bench    the Qt bench, its launcher, menu entry, icons, AppStream
#            metainfo, sample raw.dat and manual pages
#   tools    tzcompress and its manual page
#
# debian/ splits the same tree into the packages libtzlib1, libtzlib-dev,
# tzbench and tzlib-tools.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TZLIB_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TZLib")

# tzplatform is exported as the headers' usage requirements only: its
# objects are inside libtzlib.
set(tzlib_installed_libraries tzlib tzplatform)
if(TARGET tzlib_static)
  list(APPEND tzlib_installed_libraries tzlib_static)
endif()
install(TARGETS ${tzlib_installed_libraries} EXPORT TZLibTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT dev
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

# tzlib.pc names the prefix it is installed under, which may be given only
# at install time (cmake --install --prefix): configured here with the
# directories, it gets the prefix when it is installed.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TZLIB_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TZLIB_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(TZLIB_PC_PREFIX "@TZLIB_PC_PREFIX@")
# Debian's libisal-dev ships libisal.pc but no static libisal.a: a static
# link then needs one built from ISA-L's sources.
set(TZLIB_PC_REQUIRES_PRIVATE "zlib")
if(TZLIB_WITH_LIBDEFLATE)
  string(APPEND TZLIB_PC_REQUIRES_PRIVATE " libdeflate")
endif()
if(TZLIB_HAVE_ISAL)
  string(APPEND TZLIB_PC_REQUIRES_PRIVATE " libisal")
endif()
configure_file(cmake/tzlib.pc.in "${PROJECT_BINARY_DIR}/tzlib.pc.in" @ONLY)
install(CODE "
  set(TZLIB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/tzlib.pc.in\" \"${PROJECT_BINARY_DIR}/tzlib.pc\" @ONLY)
  " COMPONENT dev)
install(FILES "${PROJECT_BINARY_DIR}/tzlib.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)

if(TARGET tzcompress)
  install(TARGETS tzcompress RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
  install(FILES man/tzcompress.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT tools)
endif()

if(TARGET tzbench)
  install(TARGETS tzbench RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT bench)
  # The menu entry starts the launcher, which gives the bench a working
  # directory with a raw.dat in it (see packaging/tzbench-launch).
  install(PROGRAMS packaging/tzbench-launch DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT bench)
  install(FILES man/tzbench.1 man/tzbench-launch.1
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT bench)
  install(FILES packaging/tzbench.desktop
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT bench)
  install(FILES packaging/org.tzlib.tzbench.metainfo.xml
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT bench)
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
    platform/Classes.h platform/Stream.cpp platform/MemoryBlock.cpp
    platform/MemoryStream.cpp platform/FileStream.cpp
    platform/System.h platform/posix/System.cpp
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
