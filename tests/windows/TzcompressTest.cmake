# tzcompress.exe under Wine as a Windows user runs it: a table of command
# lines, each in a fresh folder of the same files (some with names beyond
# the ANSI code page), with the exit status, the message and the files
# expected afterwards, read back by Linux's gzip and Python's zlib; then
# standard input and output as pipes, and what the output keeps of the
# input (its time and its read-only attribute).
include("${CMAKE_CURRENT_LIST_DIR}/../install/TestHelpers.cmake")

# Wine takes the Linux arguments in the locale's encoding: UTF-8 here.
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(TZCOMPRESS /usr/bin/env LC_ALL=C.UTF-8 ${emulator} "${EXE}")
set(unicode "Grüße 日本")
fresh_dir("${WORK_DIR}")

# Fails unless FILE holds SAMPLE, read through gzip (HOW "gz") or Python's
# zlib ("zz") where packed.
function(expect_sample file how)
  set(check "${file}.check")
  if(how STREQUAL "gz")
    execute_process(COMMAND gzip -dc "${file}" OUTPUT_FILE "${check}" RESULT_VARIABLE rc)
  elseif(how STREQUAL "zz")
    execute_process(COMMAND "${PYTHON}" -c
      "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], 'rb').read()))"
      "${file}" OUTPUT_FILE "${check}" RESULT_VARIABLE rc)
  else()
    file(COPY_FILE "${file}" "${check}")
    set(rc 0)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} does not read back as ${how}")
  endif()
  run_checked("${CMAKE_COMMAND}" -E compare_files "${SAMPLE}" "${check}")
  file(REMOVE "${check}")
endfunction()

# The files of every case: plain.txt and UNICODE.txt (the sample),
# packed.gz (gzip's), packed.zz (Python's zlib), UNICODE.gz, damaged.gz,
# cut.gz, and existing.txt beside an existing.txt.gz of other content.
function(fresh_case dir)
  fresh_dir("${dir}")
  foreach(name plain.txt "${unicode}.txt" existing.txt)
    file(COPY_FILE "${SAMPLE}" "${dir}/${name}")
  endforeach()
  file(WRITE "${dir}/existing.txt.gz" "earlier content")
  execute_process(COMMAND gzip -c "${SAMPLE}" OUTPUT_FILE "${dir}/packed.gz")
  execute_process(COMMAND "${PYTHON}" -c
    "import sys, zlib; open(sys.argv[2], 'wb').write(zlib.compress(open(sys.argv[1], 'rb').read()))"
    "${SAMPLE}" "${dir}/packed.zz")
  file(COPY_FILE "${dir}/packed.gz" "${dir}/${unicode}.gz")
  execute_process(COMMAND head -c 2000 "${dir}/packed.gz" OUTPUT_FILE "${dir}/cut.gz")
  file(COPY_FILE "${dir}/packed.gz" "${dir}/damaged.gz")
  execute_process(COMMAND sh -c "printf 'not deflate data at all' | dd of=damaged.gz bs=1 seek=40 conv=notrunc"
    WORKING_DIRECTORY "${dir}" ERROR_QUIET)
endfunction()

# exe_case(NAME RC MESSAGE "EXISTS" "ABSENT" ARGS...): runs tzcompress.exe
# ARGS in a fresh case folder; the exit status must be RC and the standard
# error match MESSAGE ("" for empty). Each name in EXISTS must be there,
# holding the sample gzipped where it ends in "+gz", as zlib in "+zz", as
# it is in "+=", and the other content in "+old"; none of ABSENT may be.
function(exe_case name rc message exists absent)
  set(dir "${WORK_DIR}/${name}")
  fresh_case("${dir}")
  expect_run("${name}" "${dir}" "${rc}" "${message}" ${ARGN})
  foreach(entry IN LISTS exists)
    string(REGEX REPLACE "\\+(gz|zz|=|old)$" "" path "${entry}")
    string(REGEX MATCH "[^+]*$" how "${entry}")
    if(NOT EXISTS "${dir}/${path}")
      message(FATAL_ERROR "${name}: ${path} missing")
    elseif(how STREQUAL "old")
      file(READ "${dir}/${path}" kept)
      if(NOT kept STREQUAL "earlier content")
        message(FATAL_ERROR "${name}: ${path} was written over")
      endif()
    elseif(NOT path STREQUAL entry)
      expect_sample("${dir}/${path}" "${how}")
    endif()
  endforeach()
  expect_absent("${name}" "${dir}" ${absent})
endfunction()

set(u "${unicode}")
exe_case(compress 0 "" "${u}.txt.gz+gz;plain.txt+=" "${u}.txt" "${u}.txt")
exe_case(compress_zlib 0 "" "plain.txt.zz+zz" "plain.txt;plain.txt.gz" -z plain.txt)
exe_case(compress_keep 0 "" "plain.txt.gz+gz;plain.txt+=" "" -k plain.txt)
exe_case(compress_threads_one 0 "" "${u}.txt.gz+gz" "${u}.txt" -9 -p 1 "${u}.txt")
exe_case(compress_stdout 0 "" "stdout+gz;plain.txt+=" "plain.txt.gz" -c plain.txt)
exe_case(compress_verbose 0 "${u}.txt:\t [0-9 ][0-9]\\.[0-9]% -- replaced with ${u}.txt.gz\n" "${u}.txt.gz+gz" ""
  -v "${u}.txt")
exe_case(decompress 0 "" "packed+=" "packed.gz" -d packed.gz)
exe_case(decompress_zlib 0 "" "packed+=" "packed.zz" -d packed.zz)
exe_case(decompress_unicode 0 "" "${u}+=" "${u}.gz" -d "${u}.gz")
exe_case(decompress_keep_stdout 0 "" "stdout+=;packed.gz" "packed" -dc packed.gz)
exe_case(decompress_damaged 1 "damaged.gz: not a zlib stream or gzip file, or a damaged one" "damaged.gz"
  "damaged" -d damaged.gz)
exe_case(decompress_cut 1 "cut.gz: the compressed data are cut short" "cut.gz" "cut" -d cut.gz)
exe_case(test 0 "" "packed.gz;packed.zz;${u}.gz" "packed" -t packed.gz packed.zz "${u}.gz")
exe_case(test_damaged 1 "damaged.gz: not a zlib stream" "damaged.gz" "" -t damaged.gz packed.gz packed.zz)
exe_case(existing 2 "existing.txt.gz already exists; not overwritten" "existing.txt.gz+old;existing.txt+=" ""
  existing.txt)
exe_case(existing_forced 0 "" "existing.txt.gz+gz" "existing.txt" -f existing.txt)
exe_case(two_operands 0 "" "${u}.zz+zz;plain.txt+=" "" plain.txt "${u}.zz")
exe_case(two_operands_damaged 1 "not a zlib stream" "damaged.gz" "out" -d damaged.gz out)
exe_case(missing 1 "Cannot open file absent" "" "absent.gz" absent)
exe_case(input_device 1 "Cannot open file NUL" "" "out" NUL out)
exe_case(output_device 1 "NUL exists and is not a regular file; nothing written" "plain.txt+=" "" plain.txt NUL)

# Standard input and output as pipes: the sample through tzcompress.exe
# between two other programs.
set(dir "${WORK_DIR}/pipes")
fresh_case("${dir}")
file(WRITE "${WORK_DIR}/unzlib.py"
  "import sys, zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n")
set(reader_gz gzip -dc)
set(reader_zz "${PYTHON}" "${WORK_DIR}/unzlib.py")
set(reader_plain cat)
# label, input, tzcompress.exe's option, the reader of its output
foreach(case "compress;plain.txt;-6;gz" "zlib;plain.txt;-z;zz" "decompress;packed.gz;-d;plain"
             "decompress_zlib;packed.zz;-d;plain")
  list(POP_FRONT case label input option reader)
  execute_process(COMMAND cat "${input}" COMMAND ${TZCOMPRESS} ${option} COMMAND ${reader_${reader}}
    WORKING_DIRECTORY "${dir}" OUTPUT_FILE "${dir}/${label}.out"
    RESULTS_VARIABLE results ERROR_VARIABLE err TIMEOUT 60)
  if(NOT results STREQUAL "0;0;0")
    message(FATAL_ERROR "pipe ${label}: exits ${results}: ${err}")
  endif()
  expect_sample("${dir}/${label}.out" plain)
endforeach()
# -t of a pipe, and a damaged stream through one: exit 1, nothing written.
foreach(case "packed.gz;0" "damaged.gz;1" "cut.gz;1")
  list(GET case 0 input)
  list(GET case 1 expected)
  execute_process(COMMAND cat "${input}" COMMAND ${TZCOMPRESS} -t WORKING_DIRECTORY "${dir}"
    RESULTS_VARIABLE results ERROR_VARIABLE err TIMEOUT 60)
  if(NOT results STREQUAL "0;${expected}")
    message(FATAL_ERROR "-t of ${input} through a pipe: exits ${results}, expected 0;${expected}: ${err}")
  endif()
  execute_process(COMMAND cat "${input}" COMMAND ${TZCOMPRESS} -d COMMAND wc -c WORKING_DIRECTORY "${dir}"
    RESULTS_VARIABLE results OUTPUT_VARIABLE written ERROR_QUIET TIMEOUT 60)
  if(expected EQUAL 1 AND (NOT results STREQUAL "0;1;0" OR NOT written MATCHES "^[ ]*0"))
    message(FATAL_ERROR "-d of ${input} through a pipe: exits ${results}, ${written} bytes written")
  endif()
endforeach()
expect_no_temporaries("${dir}")

# The output keeps the input's time of last change and its read-only
# attribute (which Wine shows as the lack of write permission bits);
# restored, it keeps the time that the gzip header stores (-N).
set(dir "${WORK_DIR}/kept")
fresh_case("${dir}")
run_checked(touch -d "2020-01-02 03:04:05" "${dir}/${u}.txt")
run_checked(chmod 444 "${dir}/${u}.txt")
execute_process(COMMAND ${TZCOMPRESS} -k "${u}.txt" WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc
  ERROR_VARIABLE err TIMEOUT 60)
execute_process(COMMAND stat -c "%Y %A" "${dir}/${u}.txt" "${dir}/${u}.txt.gz" OUTPUT_VARIABLE facts)
if(NOT rc EQUAL 0 OR NOT facts MATCHES "^([0-9]+) -r--r--r--\n([0-9]+) -r--r--r--\n$"
   OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "the time and read-only attribute were not kept (${rc}): ${facts} ${err}")
endif()
# A read-only input goes after a run that replaces it, as on Linux.
execute_process(COMMAND ${TZCOMPRESS} -f "${u}.txt" WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc
  ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR EXISTS "${dir}/${u}.txt")
  message(FATAL_ERROR "a read-only input was not replaced (${rc}): ${err}")
endif()
expect_sample("${dir}/${u}.txt.gz" gz)
