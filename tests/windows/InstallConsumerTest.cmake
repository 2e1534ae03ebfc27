# What a Windows user of the cross build gets: this build tree installed
# into a fresh prefix (headers, libtzlib.a, the CMake package,
# tzcompress.exe, which must need no DLL but the system's), and the
# README's example project, as the README shows it, built against it with
# the same toolchain file and the prefix as its find root, then run under
# Wine on a file of about 2 MB. The program must be one file that runs
# alone: no DLL of the compiler or of zlib beside it.
include("${CMAKE_CURRENT_LIST_DIR}/../install/TestHelpers.cmake")

string(REPLACE "|" ";" emulator "${EMULATOR}")
set(prefix "${WORK_DIR}/prefix")
fresh_dir("${WORK_DIR}")

run_checked("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
expect_files("${prefix}"
  include/tzlib/TZLIB.h include/tzlib/TZLibThreaded.h include/tzlib/Classes.h include/tzlib/SysUtils.h
  include/tzlib/MessagePump.h include/tzlib/TZExport.h
  lib/libtzlib.a
  lib/pkgconfig/tzlib.pc
  lib/cmake/TZLib/TZLibConfig.cmake
  lib/cmake/TZLib/TZLibTargets.cmake
  bin/tzcompress.exe)

# The installed tzcompress.exe needs no DLL but Windows' own, and runs
# from where it is.
run_checked(${OBJDUMP} -p "${prefix}/bin/tzcompress.exe")
string(REGEX MATCHALL "DLL Name: [^\n]*" dlls "${run_output}")
foreach(dll IN LISTS dlls)
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^dll name: (kernel32|msvcrt|ucrtbase|advapi32|shell32|user32|api-ms-win-[a-z0-9-]+)\\.dll$")
    message(FATAL_ERROR "tzcompress.exe needs a DLL that Windows does not have: ${dll}")
  endif()
endforeach()
run_checked(${emulator} "${prefix}/bin/tzcompress.exe" --version)
if(NOT run_output MATCHES "^tzcompress \\(TZLib\\) [0-9.]+\nzlib 1\\.[0-9.]+\n$")
  message(FATAL_ERROR "the installed tzcompress.exe --version: ${run_output}")
endif()

set(example "${WORK_DIR}/readme-example")
write_readme_example("${SOURCE_DIR}" "${example}" original)
run_checked("${CMAKE_COMMAND}" -S "${example}" -B "${example}/build" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
  "-DCMAKE_FIND_ROOT_PATH=${prefix}")
file(STRINGS "${example}/build/CMakeCache.txt" found REGEX "^TZLib_DIR:")
if(NOT found MATCHES "^TZLib_DIR:PATH=${prefix}/")
  message(FATAL_ERROR "TZLib was found elsewhere: ${found}")
endif()
run_checked("${CMAKE_COMMAND}" --build "${example}/build")
run_checked(${OBJDUMP} -p "${example}/build/app.exe")
string(REGEX MATCHALL "DLL Name: [^\n]*" dlls "${run_output}")
if(dlls MATCHES "libstdc|libgcc|libwinpthread|zlib1")
  message(FATAL_ERROR "app.exe needs DLLs that Windows does not have: ${dlls}")
endif()

run_checked(${emulator} "${example}/build/app.exe" "${example}/in.txt" "${example}/out.zz")
if(NOT run_error MATCHES "%\r?\ndone\r?\n$")
  message(FATAL_ERROR "the README's example did not end with its progress and \"done\": ${run_error}")
endif()
expect_readme_example_output("${example}" ${original})
message(STATUS "the README's example under Wine: ${original} -> ${compressed} bytes")
