# tzcompress and device nodes, made with mknod in a temporary directory (never
# under /dev): an OUT that is a device, or a symlink to one, is refused and
# stays the device it was; an IN that is a device is not read.
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")
fresh_dir("${WORK_DIR}")

set(sample "${WORK_DIR}/sample")
file(WRITE "${sample}" "some bytes to compress")
foreach(node null:1:3 full:1:7 zero:1:5)
  string(REPLACE ":" ";" fields "${node}")
  list(GET fields 0 name)
  list(GET fields 1 major)
  list(GET fields 2 minor)
  execute_process(COMMAND mknod "${WORK_DIR}/${name}" c ${major} ${minor}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("SKIPPED: mknod is not permitted here: ${err}")
    return()
  endif()
endforeach()
file(CREATE_LINK "${WORK_DIR}/full" "${WORK_DIR}/to-full" SYMBOLIC)

foreach(name null full to-full)
  set(target "${WORK_DIR}/${name}")
  expect_output_refused("${sample}" "${target}")
endforeach()
file_kind(full_kind "${WORK_DIR}/full")
if(NOT full_kind STREQUAL "character special file 1:7")
  message(FATAL_ERROR "the full node is now: ${full_kind}")
endif()

tzcompress("${WORK_DIR}/zero" "${WORK_DIR}/out")
expect_refused("Cannot open file ${WORK_DIR}/zero")
if(EXISTS "${WORK_DIR}/out")
  message(FATAL_ERROR "an output was written from a device")
endif()
expect_no_temporaries("${WORK_DIR}")
