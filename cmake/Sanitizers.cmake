# The sanitizers of a build tree. TZLIB_SANITIZE lists them, as -fsanitize
# takes them (address,undefined); the presets "asan", "tsan" and "fuzz" set
# it, and scripts/run_tests.sh builds its trees from those presets.
#
# The flags reach every target of this tree as directory options, never a
# target's usage requirements, so the installed package carries none: a
# release install needs no -fsanitize in the program that links it. The
# sanitizers' run-time options are set here as well, for every test that
# ctest runs in this tree, unless the environment already sets them.
set(TZLIB_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")

if(TZLIB_SANITIZE)
  add_compile_options(-fsanitize=${TZLIB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TZLIB_SANITIZE})

  set(options_file "${PROJECT_BINARY_DIR}/SanitizerOptions.cmake")
  file(WRITE "${options_file}" [=[
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
endif()
]=])
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${options_file}")
endif()
