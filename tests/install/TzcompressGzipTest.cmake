# tzcompress as a gzip user runs it: a table of command lines, each in a
# fresh folder of the same files, with the exit status, the message and the
# files expected afterwards; then what gzip, pigz and tar make of its output.
include("${CMAKE_CURRENT_LIST_DIR}/TestHelpers.cmake")
fresh_dir("${WORK_DIR}")
set(original "${WORK_DIR}/original")
file(COPY_FILE "${SAMPLE}" "${original}")

# The files every case starts with: a and b (the sample), link (to a),
# packed.gz (gzip's own), packed.zz and packed.tgz, odd.bin (gzip data
# without a suffix), damaged.gz and cut.gz, garbage.gz and zeros.gz
# (packed.gz with bytes after it that are no member).
function(fresh_case dir)
  fresh_dir("${dir}")
  foreach(name a b)
    file(COPY_FILE "${SAMPLE}" "${dir}/${name}")
  endforeach()
  file(CREATE_LINK a "${dir}/link" SYMBOLIC)
  execute_process(COMMAND gzip -c "${SAMPLE}" OUTPUT_FILE "${dir}/packed.gz")
  execute_process(COMMAND "${TZCOMPRESS}" -z -c "${SAMPLE}" OUTPUT_FILE "${dir}/packed.zz")
  file(COPY_FILE "${dir}/packed.gz" "${dir}/packed.tgz")
  file(COPY_FILE "${dir}/packed.gz" "${dir}/odd.bin")
  execute_process(COMMAND head -c 2000 "${dir}/packed.gz" OUTPUT_FILE "${dir}/cut.gz")
  file(COPY_FILE "${dir}/packed.gz" "${dir}/damaged.gz")
  execute_process(COMMAND sh -c "printf 'not deflate data at all' | dd of=damaged.gz bs=1 seek=40 conv=notrunc"
    WORKING_DIRECTORY "${dir}" ERROR_QUIET)
  execute_process(COMMAND sh -c "cat packed.gz && printf 'trailing garbage'" WORKING_DIRECTORY "${dir}"
    OUTPUT_FILE "${dir}/garbage.gz")
  execute_process(COMMAND sh -c "cat packed.gz && head -c 3000 /dev/zero" WORKING_DIRECTORY "${dir}"
    OUTPUT_FILE "${dir}/zeros.gz")
endfunction()

# Fails unless FILE holds the sample, read through gzip -dc when packed.
function(expect_sample file how)
  if(how STREQUAL "packed")
    execute_process(COMMAND gzip -dc "${file}" OUTPUT_FILE "${file}.check" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip -dc cannot read ${file}")
    endif()
    set(file "${file}.check")
  endif()
  run_checked("${CMAKE_COMMAND}" -E compare_files "${original}" "${file}")
endfunction()

# gzip_case(NAME RC MESSAGE "EXISTS" "ABSENT" ARGS...): runs tzcompress ARGS
# in a fresh case folder; the exit status must be RC, the standard error
# must match MESSAGE ("" for empty), the files in EXISTS must be there (a
# name ending in "+gz" holds the sample gzipped, "+=" the sample itself) and
# those of ABSENT must not.
function(gzip_case name rc message exists absent)
  set(dir "${WORK_DIR}/${name}")
  fresh_case("${dir}")
  expect_run("${name}" "${dir}" "${rc}" "${message}" ${ARGN})
  foreach(entry IN LISTS exists)
    string(REGEX REPLACE "\\+(gz|=)$" "" path "${entry}")
    if(NOT EXISTS "${dir}/${path}")
      message(FATAL_ERROR "${name}: ${path} missing")
    elseif(entry MATCHES "\\+gz$")
      expect_sample("${dir}/${path}" packed)
    elseif(entry MATCHES "\\+=$")
      expect_sample("${dir}/${path}" plain)
    endif()
  endforeach()
  expect_absent("${name}" "${dir}" ${absent})
endfunction()

gzip_case(compress 0 "" "a.gz+gz;b+=" "a" a)
gzip_case(compress_keep 0 "" "a.gz+gz;a+=" "" -k a)
gzip_case(compress_several 0 "" "a.gz+gz;b.gz+gz;odd.bin.gz" "a;b;odd.bin" -9 a b odd.bin)
gzip_case(compress_threads_one 0 "" "a.gz+gz" "a" -p 1 a)
gzip_case(compress_zlib 0 "" "a.zz" "a;a.gz" -z a)
gzip_case(compress_stdout 0 "" "a+=;stdout+gz" "a.gz" -c a)
gzip_case(compress_has_suffix 2 "packed.gz already has .gz suffix -- unchanged" "packed.gz" "packed.gz.gz" packed.gz)
gzip_case(compress_has_suffix_quiet 2 "" "packed.gz" "packed.gz.gz" -q packed.gz)
gzip_case(compress_verbose 0 "a:\t [0-9 ][0-9]\\.[0-9]% -- replaced with a.gz\n" "a.gz+gz" "a" -v a)
gzip_case(compress_verbose_kept 0 "a:\t [0-9 ][0-9]\\.[0-9]% -- created a.gz\n" "a.gz+gz;a+=" "" -kv a)
gzip_case(compress_verbose_stdout 0 "a:\t [0-9 ][0-9]\\.[0-9]% -- replaced with stdout\n" "stdout+gz;a" "" -cv a)
gzip_case(compress_link 1 "link is a symbolic link; not followed without -f" "link;a+=" "link.gz" link)
gzip_case(compress_link_forced 0 "" "link.gz+gz;a+=" "link" -f link)
gzip_case(compress_missing 1 "Cannot open file absent" "" "absent.gz" absent)
gzip_case(compress_folder 1 "Cannot open file \\." "" "..gz" .)
gzip_case(decompress 0 "" "packed+=" "packed.gz" -d packed.gz)
gzip_case(decompress_zlib 0 "" "packed+=" "packed.zz" -d packed.zz)
gzip_case(decompress_tgz 0 "" "packed.tar+=" "packed.tgz" --decompress packed.tgz)
gzip_case(decompress_keep 0 "" "packed+=;packed.gz" "" -dk packed.gz)
gzip_case(decompress_stdout 0 "" "stdout+=;packed.gz" "packed" -dc packed.gz)
gzip_case(decompress_stdout_any_name 0 "" "stdout+=;odd.bin" "" -dc odd.bin)
gzip_case(decompress_unknown_suffix 2 "odd.bin: unknown suffix -- ignored" "odd.bin" "odd" -d odd.bin)
gzip_case(decompress_verbose 0 "packed.gz:\t [0-9 ][0-9]\\.[0-9]% -- replaced with packed\n" "packed+=" "" -dv packed.gz)
gzip_case(decompress_damaged 1 "damaged.gz: not a zlib stream or gzip file, or a damaged one" "damaged.gz" "damaged"
  -d damaged.gz)
gzip_case(decompress_cut 1 "cut.gz: the compressed data are cut short" "cut.gz" "cut" -d cut.gz)
# Bytes after the last member: as gzip, a warning (exit 2) for garbage,
# the output kept and the input removed; zero bytes only with -v.
set(garbage_warning "garbage.gz: decompression OK, trailing garbage ignored\n")
gzip_case(decompress_trailing_garbage 2 "^tzcompress: ${garbage_warning}$" "garbage+=" "garbage.gz"
  -d garbage.gz)
gzip_case(decompress_trailing_garbage_quiet 2 "" "garbage+=" "garbage.gz" -dq garbage.gz)
gzip_case(decompress_trailing_garbage_stdout 2 "${garbage_warning}" "stdout+=;garbage.gz" "garbage" -dc garbage.gz)
gzip_case(decompress_trailing_garbage_one_thread 2 "${garbage_warning}" "garbage+=" "garbage.gz"
  -p 1 -d garbage.gz)
gzip_case(decompress_trailing_zeros 0 "" "zeros+=" "zeros.gz" -d zeros.gz)
gzip_case(decompress_trailing_zeros_verbose 2
  "zeros.gz: decompression OK, trailing zero bytes ignored\nzeros.gz:\t *-?[0-9]+\\.[0-9]% -- replaced with zeros\n"
  "zeros+=" "zeros.gz" -dv zeros.gz)
gzip_case(test_trailing_garbage 2 "${garbage_warning}" "garbage.gz" "" -t garbage.gz)
gzip_case(test_trailing_garbage_verbose 2 "${garbage_warning}garbage.gz:\t OK\n" "garbage.gz" "" -tv garbage.gz)
gzip_case(test_trailing_zeros 0 "" "zeros.gz" "" -t zeros.gz packed.gz packed.zz)
gzip_case(test_trailing_garbage_then_error 1 "garbage ignored.*cut.gz: the compressed data are cut short"
  "garbage.gz" "" -t garbage.gz cut.gz packed.gz)
gzip_case(test 0 "" "packed.gz" "packed" -t packed.gz packed.zz odd.bin)
gzip_case(test_verbose 0 "packed.gz:\t OK\n" "packed.gz" "" -tv packed.gz)
gzip_case(test_damaged 1 "damaged.gz: not a zlib stream" "damaged.gz" "" -t damaged.gz)
gzip_case(test_worst_status 1 "cut.gz: the compressed data are cut short" "packed.gz" "" -t cut.gz packed.gz packed.zz)
gzip_case(help 0 "" "stdout" "" --help)
gzip_case(bad_option 1 "unknown option -x\nTry 'tzcompress --help'" "a+=" "a.gz" -x a)
gzip_case(bad_threads 1 "-p takes a thread count of 1 to 9999, not 'many'" "a" "a.gz" -p many a)
gzip_case(two_operands_stdout 1 "-c cannot be used with the two-operand form IN OUT" "a" "b.gz" -c a b)
gzip_case(two_operands_keep 1 "-k cannot be used with the two-operand form IN OUT" "a;b" "" -k a b)
gzip_case(two_operands_force 1 "--force cannot be used with the two-operand form IN OUT" "a;b" "" --force a b)
gzip_case(two_operands_zlib 1 "-z cannot be used with the two-operand form IN OUT" "a;b" "" -z a b)
gzip_case(two_operands_test 1 "-t cannot be used with the two-operand form IN OUT" "" "" -t packed.gz b)
gzip_case(level_zero 1 "-0 \\(a plain copy\\) is for the two-operand form IN OUT only" "a" "a.gz" -0 a)

file(READ "${WORK_DIR}/help/stdout" help)
if(NOT help MATCHES "^Usage: tzcompress \\[OPTION\\]")
  message(FATAL_ERROR "--help wrote: ${help}")
endif()
execute_process(COMMAND "${TZCOMPRESS}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^tzcompress \\(TZLib\\) ${VERSION}\nzlib 1\\.[0-9.]+\n$")
  message(FATAL_ERROR "--version (${rc}): ${version}")
endif()

# An existing output is a warning (exit 2) and stays as it was, the input
# too, unless -f; -f also replaces a write-protected one.
foreach(case "plain;2" "force;0" "protected;0")
  list(GET case 0 kind)
  list(GET case 1 expected)
  set(dir "${WORK_DIR}/existing-${kind}")
  fresh_case("${dir}")
  file(WRITE "${dir}/a.gz" "earlier content")
  set(force "")
  if(NOT kind STREQUAL "plain")
    set(force -f)
  endif()
  if(kind STREQUAL "protected")
    run_checked(chmod 444 "${dir}/a.gz")
  endif()
  execute_process(COMMAND "${TZCOMPRESS}" ${force} a WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc
    ERROR_VARIABLE err TIMEOUT 60)
  file(READ "${dir}/a.gz" kept)
  if(NOT rc EQUAL expected)
    message(FATAL_ERROR "existing ${kind}: exit ${rc}: ${err}")
  elseif(expected EQUAL 2 AND (NOT err MATCHES "a.gz already exists; not overwritten" OR
                               NOT kept STREQUAL "earlier content" OR NOT EXISTS "${dir}/a"))
    message(FATAL_ERROR "existing ${kind}: touched, or ${err}")
  elseif(expected EQUAL 0)
    expect_sample("${dir}/a.gz" packed)
  endif()
endforeach()

# An input with other hard links is left alone, as gzip leaves it, unless
# -f or -k.
set(dir "${WORK_DIR}/linked")
fresh_case("${dir}")
file(CREATE_LINK "${dir}/a" "${dir}/a-link")
execute_process(COMMAND "${TZCOMPRESS}" a WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "a has 1 other links -- unchanged" OR EXISTS "${dir}/a.gz")
  message(FATAL_ERROR "linked input: exit ${rc}: ${err}")
endif()

# The output keeps the input's time of last change, as gzip's does.
set(dir "${WORK_DIR}/times")
fresh_case("${dir}")
run_checked(touch -d "2001-02-03 04:05:06" "${dir}/a")
run_checked("${TZCOMPRESS}" a WORKING_DIRECTORY "${dir}")
execute_process(COMMAND stat -c %Y "${dir}/a.gz" OUTPUT_VARIABLE packed_time OUTPUT_STRIP_TRAILING_WHITESPACE)
run_checked("${TZCOMPRESS}" -d a.gz WORKING_DIRECTORY "${dir}")
execute_process(COMMAND stat -c %Y "${dir}/a" OUTPUT_VARIABLE plain_time OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -d "2001-02-03 04:05:06" +%s OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT packed_time STREQUAL expected OR NOT plain_time STREQUAL expected)
  message(FATAL_ERROR "times: ${packed_time} and ${plain_time}, expected ${expected}")
endif()

# gzip -N's name and time are used only with -N.
set(dir "${WORK_DIR}/stored-name")
fresh_case("${dir}")
file(RENAME "${dir}/a" "${dir}/first-name")
run_checked(touch -d "1999-12-31 23:59:58" "${dir}/first-name")
run_checked(gzip -N first-name WORKING_DIRECTORY "${dir}")
file(RENAME "${dir}/first-name.gz" "${dir}/renamed.gz")
file(COPY_FILE "${dir}/renamed.gz" "${dir}/again.gz")
run_checked("${TZCOMPRESS}" -d renamed.gz WORKING_DIRECTORY "${dir}")
run_checked("${TZCOMPRESS}" -dN again.gz WORKING_DIRECTORY "${dir}")
execute_process(COMMAND stat -c %Y "${dir}/first-name" OUTPUT_VARIABLE stored_time OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -d "1999-12-31 23:59:58" +%s OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${dir}/renamed" OR EXISTS "${dir}/again" OR NOT stored_time STREQUAL expected)
  message(FATAL_ERROR "-N: renamed, first-name (${stored_time}, expected ${expected}) and no 'again' expected")
endif()
expect_sample("${dir}/first-name" plain)

# Standard input and output: no operand, and "-"; several members read to
# the end, as cat a.gz b.gz gives them; an output that a shell opened keeps
# what was written to it before.
set(dir "${WORK_DIR}/standard")
fresh_case("${dir}")
execute_process(COMMAND "${TZCOMPRESS}" INPUT_FILE "${dir}/a" OUTPUT_FILE "${dir}/piped.gz" RESULT_VARIABLE rc)
expect_sample("${dir}/piped.gz" packed)
execute_process(COMMAND "${TZCOMPRESS}" -d - INPUT_FILE "${dir}/piped.gz" OUTPUT_FILE "${dir}/back"
  RESULT_VARIABLE rc)
expect_sample("${dir}/back" plain)
execute_process(COMMAND sh -c "cat packed.gz piped.gz | \"$0\" -d > twice" "${TZCOMPRESS}"
  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
file(READ "${dir}/twice" twice)
file(READ "${original}" once)
if(NOT rc EQUAL 0 OR NOT twice STREQUAL "${once}${once}")
  message(FATAL_ERROR "two members through a pipe: exit ${rc}")
endif()
execute_process(COMMAND sh -c "cat garbage.gz | \"$0\" -d > restored" "${TZCOMPRESS}"
  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err STREQUAL "tzcompress: stdin: decompression OK, trailing garbage ignored\n")
  message(FATAL_ERROR "trailing garbage through a pipe: exit ${rc}: ${err}")
endif()
expect_sample("${dir}/restored" plain)
# -v on standard input, as gzip's: the ratio alone when compressing (of
# the sizes in and out, less the 18 bytes of header and trailer), " OK"
# when testing, nothing when restoring. Restoring and testing must give
# gzip's own words; compressing, gzip's form for tzcompress's sizes.
foreach(case "a;-cv" "a;-p;1;-cv" "packed.gz;-tv" "packed.gz;-dcv" "packed.gz;-dcv;-" "garbage.gz;-dcv")
  list(POP_FRONT case input)
  execute_process(COMMAND "${TZCOMPRESS}" ${case} INPUT_FILE "${dir}/${input}" OUTPUT_FILE "${dir}/verbose.out"
    ERROR_VARIABLE ours RESULT_VARIABLE rc)
  string(REPLACE "tzcompress: " "" ours "${ours}")
  file(SIZE "${dir}/${input}" in)
  file(SIZE "${dir}/verbose.out" out)
  if(case MATCHES "-cv")
    math(EXPR tenths "(2000 * (${in} - ${out} + 18) + ${in}) / (2 * ${in})")
    math(EXPR whole "${tenths} / 10")
    math(EXPR tenth "${tenths} % 10")
    string(LENGTH "${whole}" digits)
    math(EXPR pad_length "3 - ${digits}")
    string(REPEAT " " ${pad_length} pad)
    set(expected "${pad}${whole}.${tenth}%\n")
  else()
    execute_process(COMMAND gzip ${case} INPUT_FILE "${dir}/${input}" OUTPUT_QUIET ERROR_VARIABLE expected)
    string(REGEX REPLACE "^\n" "" expected "${expected}")
    string(REPLACE "gzip: " "" expected "${expected}")
  endif()
  if(NOT ours STREQUAL expected)
    message(FATAL_ERROR "-v on standard input, ${case}: '${ours}', gzip's form '${expected}'")
  endif()
endforeach()
execute_process(COMMAND sh -c "printf 'header' > appended && \"$0\" -c a >> appended" "${TZCOMPRESS}"
  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
file(READ "${dir}/appended" appended LIMIT 6 HEX)
if(NOT rc EQUAL 0 OR NOT appended STREQUAL "686561646572")  # "header"
  message(FATAL_ERROR "an appended standard output lost its start: exit ${rc}")
endif()

# Every level, stepped (-p 1) and threaded, read by gzip, pigz and tar.
set(large "${dir}/large")
file(WRITE "${large}" "")
foreach(copy RANGE 11)
  file(APPEND "${large}" "${copy}${once}")
endforeach()
foreach(level RANGE 1 9)
  foreach(threads 1 3)
    execute_process(COMMAND "${TZCOMPRESS}" -${level} -p ${threads} -c "${large}" OUTPUT_FILE "${large}.gz"
      RESULT_VARIABLE rc)
    foreach(reader "gzip;-t" "pigz;-t" "gzip;-dc" "pigz;-dc")
      execute_process(COMMAND ${reader} "${large}.gz" OUTPUT_FILE "${large}.back" RESULT_VARIABLE read_rc)
      if(NOT rc EQUAL 0 OR NOT read_rc EQUAL 0)
        message(FATAL_ERROR "-${level} -p ${threads}: exit ${rc}, ${reader} ${read_rc}")
      endif()
    endforeach()
    run_checked("${CMAKE_COMMAND}" -E compare_files "${large}" "${large}.back")
  endforeach()
endforeach()

# With a terminal (script(1) gives one): progress on standard error, and
# compressed data neither written to it nor read from it unless -f.
find_program(SCRIPT script)
if(NOT SCRIPT)
  message("SKIPPED: script(1) is not installed")
  return()
endif()
set(dir "${WORK_DIR}/terminal")
fresh_case("${dir}")
function(on_terminal expected_rc pattern command)
  execute_process(COMMAND "${SCRIPT}" -qec "${command}" /dev/null WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL expected_rc OR NOT "${out}${err}" MATCHES "${pattern}")
    message(FATAL_ERROR "on a terminal, ${command}: exit ${rc}, expected ${expected_rc} and '${pattern}': ${out}${err}")
  endif()
endfunction()
on_terminal(0 "compressing a: 100%" "'${TZCOMPRESS}' -k a")
on_terminal(0 "compressing a: 100%.*a.zz: [0-9]+ -> [0-9]+ bytes" "'${TZCOMPRESS}' -p 1 a a.zz")
on_terminal(0 "restoring a.zz: 100%" "'${TZCOMPRESS}' -d a.zz a.back")
on_terminal(0 "^$" "'${TZCOMPRESS}' -q -k -f b")
on_terminal(1 "compressed data not written to a terminal. Use -f to force compression." "'${TZCOMPRESS}' -c a")
on_terminal(1 "compressed data not written to a terminal" "'${TZCOMPRESS}' < a")
on_terminal(0 "restoring packed.gz: 100%" "'${TZCOMPRESS}' -dc packed.gz")
on_terminal(1 "compressed data not read from a terminal. Use -f to force decompression." "'${TZCOMPRESS}' -d")
on_terminal(0 "" "'${TZCOMPRESS}' -cf a > /dev/null")
