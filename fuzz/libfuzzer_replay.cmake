# Runs a libFuzzer program once over every file below the given folders:
#   cmake -DFUZZER=<program> -P libfuzzer_replay.cmake -- <folder>...
# With -runs=0 libFuzzer only executes its seed folders and stops. A clean exit is not enough:
# this also fails on a sanitizer report in the output, and unless libFuzzer says it executed at
# least as many inputs as the folders hold and finished, so a folder it skipped or could not read
# does not pass having run nothing.
cmake_minimum_required(VERSION 3.25)

set(dirs "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(after_dashes)
    list(APPEND dirs "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT FUZZER OR NOT dirs)
  message(FATAL_ERROR "usage: cmake -DFUZZER=<program> -P libfuzzer_replay.cmake -- <folder>...")
endif()

set(files 0)
set(largest 1)
foreach(dir IN LISTS dirs)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "no such folder: ${dir}")
  endif()
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${dir}/*")
  # libFuzzer passes over empty files; it runs the empty input on its own before the seeds.
  foreach(path IN LISTS found)
    file(SIZE "${path}" size)
    if(size GREATER largest)
      set(largest ${size})
    endif()
    if(size GREATER 0)
      math(EXPR files "${files} + 1")
    endif()
  endforeach()
endforeach()
if(files EQUAL 0)
  message(FATAL_ERROR "no inputs below ${dirs}")
endif()

# Without -max_len libFuzzer cuts inputs at 1 MB; every file is replayed whole.
execute_process(COMMAND "${FUZZER}" -runs=0 -max_len=${largest} ${dirs}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(problem "")
if(NOT status EQUAL 0)
  set(problem "exit status ${status}")
elseif(output MATCHES "==[0-9]+==ERROR: |runtime error: ")
  set(problem "a sanitizer report")
elseif(NOT output MATCHES "#([0-9]+)[ \t]+INITED")
  set(problem "no INITED line")
elseif(CMAKE_MATCH_1 LESS files)
  set(problem "${CMAKE_MATCH_1} inputs executed of ${files}")
elseif(NOT output MATCHES "#[0-9]+[ \t]+DONE")
  set(problem "no DONE line")
endif()
if(problem)
  message("${output}")
  message(FATAL_ERROR "${FUZZER}: ${problem}")
endif()
message("${FUZZER}: ${files} inputs replayed")
