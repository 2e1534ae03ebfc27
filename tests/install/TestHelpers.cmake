# Small helpers shared by the install test scripts.

# Runs a command; fails the test with its output unless it exits 0.
function(run_checked)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGV " " shown)
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

# Sets VAR to the code block of a Markdown file that follows the line
# "<!-- file: NAME -->": the lines between its fences.
function(readme_block markdown name var)
  file(READ "${markdown}" text)
  string(FIND "${text}" "<!-- file: ${name} -->\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${markdown} has no block marked <!-- file: ${name} -->")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n```" fence)
  math(EXPR fence "${fence} + 4")
  string(SUBSTRING "${text}" ${fence} -1 text)
  string(FIND "${text}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${text}" ${line_end} -1 text)
  string(FIND "${text}" "\n```" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Writes the README's example project, CMakeLists.txt and main.cpp as
# README.md shows them, into DIR, and its input, DIR/in.txt: a text of
# about 2 MB (some 2,000 codec steps); sets VAR to the input's length.
function(write_readme_example source_dir dir var)
  foreach(name CMakeLists.txt main.cpp)
    readme_block("${source_dir}/README.md" ${name} block)
    file(WRITE "${dir}/${name}" "${block}")
  endforeach()
  string(REPEAT "a line of the README example's input, with a number: 12345\n" 35000 input)
  file(WRITE "${dir}/in.txt" "${input}")
  string(LENGTH "${input}" length)
  set(${var} ${length} PARENT_SCOPE)
endfunction()

# Fails the test unless the README's example, run on DIR/in.txt of LENGTH
# bytes, wrote DIR/out.zz, and shorter.
function(expect_readme_example_output dir length)
  file(SIZE "${dir}/out.zz" compressed)
  if(compressed EQUAL 0 OR NOT compressed LESS length)
    message(FATAL_ERROR "the README's example wrote ${compressed} bytes for ${length}")
  endif()
  set(compressed ${compressed} PARENT_SCOPE)
endfunction()

# Fails the test unless every path (relative to ROOT) exists.
function(expect_files root)
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS "${root}/${path}")
      message(FATAL_ERROR "missing: ${root}/${path}")
    endif()
  endforeach()
endfunction()

function(fresh_dir dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
endfunction()

# Runs tzcompress (TZCOMPRESS) ARGN in DIR, its standard output into
# DIR/stdout, for the case NAME, which fails unless the exit status is RC
# and the standard error matches MESSAGE ("" for empty).
function(expect_run name dir rc message)
  execute_process(COMMAND ${TZCOMPRESS} ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE got
    OUTPUT_FILE "${dir}/stdout" ERROR_VARIABLE err TIMEOUT 60)
  if(NOT got EQUAL rc)
    message(FATAL_ERROR "${name}: tzcompress ${ARGN}: exit ${got}, expected ${rc}: ${err}")
  endif()
  if((message STREQUAL "" AND NOT err STREQUAL "") OR NOT err MATCHES "${message}")
    message(FATAL_ERROR "${name}: tzcompress ${ARGN}: expected '${message}', got '${err}'")
  endif()
endfunction()

# Fails the case NAME when any of the files ARGN is in DIR, or a temporary
# output of tzcompress is.
function(expect_absent name dir)
  foreach(path IN LISTS ARGN)
    if(EXISTS "${dir}/${path}")
      message(FATAL_ERROR "${name}: ${path} should not be there")
    endif()
  endforeach()
  expect_no_temporaries("${dir}")
endfunction()

# Runs tzcompress (TZCOMPRESS, a command and its first arguments, such as
# an emulator's) with ARGV, bounded in time so that an open
# that blocks fails the test; sets tz_rc and tz_text (stdout and stderr).
function(tzcompress)
  execute_process(COMMAND ${TZCOMPRESS} ${ARGV} RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(tz_rc "${rc}" PARENT_SCOPE)
  set(tz_text "${out}${err}" PARENT_SCOPE)
endfunction()

# Fails unless the last tzcompress run failed with a text matching MESSAGE.
function(expect_refused message)
  if(tz_rc EQUAL 0 OR NOT tz_text MATCHES "${message}")
    message(FATAL_ERROR "expected a failure with '${message}', got (${tz_rc}) ${tz_text}")
  endif()
endfunction()

# Fails when a temporary output of tzcompress is left in DIR.
function(expect_no_temporaries dir)
  file(GLOB left "${dir}/.*.part")
  if(left)
    message(FATAL_ERROR "temporary output left behind: ${left}")
  endif()
endfunction()

# Sets VAR to the kind of what PATH is ("regular file", "fifo",
# "symbolic link", "character special file 1:3", ...), not following links.
function(file_kind var path)
  execute_process(COMMAND stat -c "%F %t:%T" "${path}" OUTPUT_VARIABLE kind
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE " 0:0$" "" kind "${kind}")
  set(${var} "${kind}" PARENT_SCOPE)
endfunction()

# Expects tzcompress INPUT TARGET to refuse TARGET, which exists and is not a
# regular file, and to leave it what it was.
function(expect_output_refused input target)
  file_kind(before "${target}")
  tzcompress("${input}" "${target}")
  expect_refused("${target} exists and is not a regular file; nothing written")
  file_kind(after "${target}")
  if(NOT before STREQUAL after)
    message(FATAL_ERROR "${target} was replaced: ${before} -> ${after}")
  endif()
endfunction()
