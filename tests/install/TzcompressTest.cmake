# The tzcompress example: files come back byte for byte, and bad input gives
# a clear error and no output file (an existing one is left as it was).
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")
fresh_dir("${WORK_DIR}")

# Runs tzcompress; sets tz_rc and tz_text (its stdout and stderr).
function(tzcompress)
  execute_process(COMMAND "${TZCOMPRESS}" ${ARGV} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(tz_rc "${rc}" PARENT_SCOPE)
  set(tz_text "${out}${err}" PARENT_SCOPE)
endfunction()

function(expect_round_trip level_flag)
  set(packed "${WORK_DIR}/packed${level_flag}")
  set(restored "${WORK_DIR}/restored${level_flag}")
  tzcompress(${level_flag} "${SAMPLE}" "${packed}")
  if(NOT tz_rc EQUAL 0 OR NOT tz_text MATCHES "100%")
    message(FATAL_ERROR "compress ${level_flag} failed (${tz_rc}): ${tz_text}")
  endif()
  tzcompress(-d "${packed}" "${restored}")
  if(NOT tz_rc EQUAL 0)
    message(FATAL_ERROR "restore of ${level_flag} failed (${tz_rc}): ${tz_text}")
  endif()
  run_checked("${CMAKE_COMMAND}" -E compare_files "${SAMPLE}" "${restored}")
endfunction()

# Expects tzcompress ARGS to fail with MESSAGE and to leave OUTPUT as it was.
function(expect_failure message output)
  file(WRITE "${output}" "earlier content")
  tzcompress(${ARGN})
  if(tz_rc EQUAL 0 OR NOT tz_text MATCHES "${message}")
    message(FATAL_ERROR "tzcompress ${ARGN}: expected '${message}', got (${tz_rc}) ${tz_text}")
  endif()
  file(READ "${output}" kept)
  if(NOT kept STREQUAL "earlier content" OR EXISTS "${output}.part")
    message(FATAL_ERROR "tzcompress ${ARGN}: output touched or .part left behind")
  endif()
endfunction()

foreach(flag "" -1 -9)
  expect_round_trip("${flag}")
endforeach()

set(out "${WORK_DIR}/out")
expect_failure("not a zlib stream" "${out}" -d "${SAMPLE}" "${out}")
execute_process(COMMAND head -c 300 "${WORK_DIR}/packed" OUTPUT_FILE "${WORK_DIR}/short")
expect_failure("cut short" "${out}" -d "${WORK_DIR}/short" "${out}")
expect_failure("Cannot open file ${WORK_DIR}/absent" "${out}" "${WORK_DIR}/absent" "${out}")
expect_failure("usage" "${out}" -x "${SAMPLE}" "${out}")
