# Runs one test of the virtual module: cmake -DPROGRAM=<vmodule> -DTEST=<name>.test.cmake -P console_test.cmake
# The test file (written by pxa_console_test) sets ARGS, INPUT, PASS, FAIL and FILES.
# The test passes when the program exits with status 0, its output (standard
# output and error together) matches PASS and does not match FAIL.  The exit
# status counts: a sanitizer's report ends the program with another status
# even when everything it printed before was right.
include(${TEST})

# Files of zero bytes ("EPD_Test/a.raw=480000") in a fresh file root, kept
# after the run for a look at what the programs left.
if(FILES)
  set(root ${TEST}.root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry ${FILES})
    string(REGEX MATCH "^(.+)=([0-9]+)$" matched "${entry}")
    if(NOT matched)
      message(FATAL_ERROR "file ${entry} is not PATH=BYTES")
    endif()
    get_filename_component(folder ${root}/${CMAKE_MATCH_1} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND head -c ${CMAKE_MATCH_2} /dev/zero OUTPUT_FILE ${root}/${CMAKE_MATCH_1})
  endforeach()
  set(ENV{PXA_FILE_ROOT} ${root})
endif()

set(input ${TEST}.input)
file(WRITE ${input} "${INPUT}")
execute_process(COMMAND ${PROGRAM} ${ARGS}
                INPUT_FILE ${input}
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output
                RESULT_VARIABLE status)
message("${output}")

if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM} ended with status ${status}")
endif()
if(NOT output MATCHES "${PASS}")
  message(FATAL_ERROR "the output does not match: ${PASS}")
endif()
if(FAIL AND output MATCHES "${FAIL}")
  message(FATAL_ERROR "the output matches what it must not: ${FAIL}")
endif()
