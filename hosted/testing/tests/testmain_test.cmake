# Runs the test main's probe (PROBE) whole in several ways and checks the exit
# code and each case's verdict.  REPORT is what the build's sanitizer says of
# the probe's fault (empty without one); WORK is a folder for report files.

# probe(<exit code> <args>... [ENV <var=value>...] [MATCH <regex>...] [NOMATCH <regex>...])
function(probe code)
  cmake_parse_arguments(ARG "" "" "ENV;MATCH;NOMATCH" ${ARGN})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ARG_ENV} ${PROBE} ${ARG_UNPARSED_ARGUMENTS}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE result TIMEOUT 60)
  set(run "${ARG_ENV} probe ${ARG_UNPARSED_ARGUMENTS}")
  if(NOT result STREQUAL code)
    message(SEND_ERROR "${run}: exit code ${result}, expected ${code}; output:\n${out}")
  endif()
  foreach(regex IN LISTS ARG_MATCH)
    if(NOT out MATCHES "${regex}")
      message(SEND_ERROR "${run}: no match for '${regex}' in:\n${out}")
    endif()
  endforeach()
  foreach(regex IN LISTS ARG_NOMATCH)
    if(out MATCHES "${regex}")
      message(SEND_ERROR "${run}: unexpected match for '${regex}' in:\n${out}")
    endif()
  endforeach()
endfunction()

set(ok "\\[       OK \\] ")
set(failed "\\[  FAILED  \\] ")
set(own "each in a process of its own")

# Cases that share state pass each in a fresh process; run in one, as plain
# GoogleTest does, the second fails.
probe(0 --gtest_filter=Shared.*
  MATCH "${ok}Shared.First" "${ok}Shared.Second" "\\[  PASSED  \\] 2 tests" "${own}, 7 s each at most"
  NOMATCH "FAILED")
probe(1 --gtest_filter=Shared.* ENV PXA_TEST_IN_PROCESS=1
  MATCH "${ok}Shared.First" "${failed}Shared.Second" NOMATCH "${own}")

# The other flags reach each case's process; the parent repeats.
probe(0 --gtest_filter=Shared.* --gtest_also_run_disabled_tests
  MATCH "${ok}Shared.DISABLED_Third" "\\[  PASSED  \\] 3 tests")
probe(0 --gtest_filter=Shared.* --gtest_repeat=2
  MATCH "${ok}Shared.Second.*iteration 2.*${ok}Shared.First.*${ok}Shared.Second"
  NOMATCH "FAILED")

# A filter from the environment selects as the flag does.
probe(0 ENV GTEST_FILTER=Shared.* MATCH "${ok}Shared.First" "${ok}Shared.Second" "${own}" NOMATCH "FAILED")

# Every repeat of every case runs in a fresh process, one selected case as
# well as several, shuffled or not, the repeat asked for by flag, flag file
# or environment alike: the cases' processes do not repeat in turn.
file(WRITE ${WORK}/flags "--gtest_filter=Shared.*\n--gtest_repeat=2\n")
foreach(run
    "--gtest_filter=Shared.First;--gtest_repeat=2"
    "--gtest_flagfile=${WORK}/flags"
    "--gtest_filter=Shared.First;ENV;GTEST_REPEAT=2"
    "--gtest_filter=Shared.*;ENV;GTEST_REPEAT=2"
    "--gtest_filter=Shared.*;--gtest_repeat=2;--gtest_shuffle"
    "ENV;GTEST_FILTER=Shared.*;GTEST_REPEAT=2;GTEST_SHUFFLE=1")
  probe(0 ${run} MATCH "${own}" "${ok}Shared.First.*iteration 2.*${ok}Shared.First" NOMATCH "FAILED")
endforeach()

# A report file tells of one process's cases: a run that gives each case or
# repeat a process of its own refuses it, by flag or environment, in one
# line and before any case runs, and writes none.  One case run once writes
# GoogleTest's own report, with the case's true result.
set(file ${WORK}/report)
foreach(run
    "--gtest_filter=Fails.*:Shared.First;--gtest_output=xml:${file}"
    "--gtest_filter=Fails.*:Shared.First;ENV;GTEST_OUTPUT=xml:${file}"
    "--gtest_filter=Fails.*:Shared.First;ENV;GTEST_OUTPUT=json:${file}"
    "--gtest_filter=Fails.*;--gtest_repeat=2;--gtest_output=xml:${file}")
  file(REMOVE_RECURSE ${WORK})
  probe(1 ${run} MATCH "^--gtest_output/GTEST_OUTPUT refused: [^\n]*ctest --output-junit <file>\n$")
  if(EXISTS ${file})
    message(SEND_ERROR "probe ${run}: wrote ${file}")
  endif()
endforeach()
foreach(run "--gtest_output=xml:${file}" "ENV;GTEST_OUTPUT=xml:${file}")
  file(REMOVE_RECURSE ${WORK})
  probe(1 --gtest_filter=Fails.* ${run} MATCH "${failed}Fails.WithItsOwnOutput" NOMATCH "${own}")
  if(EXISTS ${file})
    file(READ ${file} report)
  else()
    set(report "nothing (no file)")
  endif()
  if(NOT report MATCHES "<testsuites tests=\"1\" failures=\"1\"")
    message(SEND_ERROR "probe --gtest_filter=Fails.* ${run}: report says\n${report}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

# Every verdict, a failed case's output in full (its stderr too), and a
# non-zero exit; the same with cases run three at a time.
set(verdicts
  "${ok}Shared.First" "${ok}Shared.Second"
  "\\[  SKIPPED \\] Skips.Always"
  "probe: a report on stderr" "probe: the failed expectation"
  "${failed}Fails.WithItsOwnOutput \\([0-9]+ ms, exit code 1\\)"
  "${failed}Crashes.OnAbort \\([0-9]+ ms, killed by signal 6"
  "\\[  PASSED  \\] 2 tests" "\\[  SKIPPED \\] 1 test, listed below"
  "${failed}2 tests, listed below:\n${failed}Fails.WithItsOwnOutput \\(exit code 1\\)\n${failed}Crashes.OnAbort \\(killed")
probe(1 --gtest_filter=-Hangs.*:Sanitized.* MATCH ${verdicts} "\\[ RUN      \\] Shared.First\n${ok}Shared.First")
probe(1 --gtest_filter=-Hangs.*:Sanitized.* ENV PXA_TEST_JOBS=3 MATCH ${verdicts})

# A case that outlives its limit is killed and fails.
probe(1 --gtest_filter=Hangs.* ENV PXA_TEST_TIMEOUT=1
  MATCH "${failed}Hangs.First \\([0-9]+ ms, timed out after 1 s\\)"
        "${failed}Hangs.Second \\([0-9]+ ms, timed out after 1 s\\)"
        "${failed}2 tests, listed below")

# One selected case and a listing run in this process, as GoogleTest does.
probe(1 --gtest_filter=Fails.*
  MATCH "probe: the failed expectation" "${failed}Fails.WithItsOwnOutput \\([0-9]+ ms\\)\n"
  NOMATCH "${own}")
probe(0 --gtest_list_tests MATCH "Hangs.\n  First\n  Second" NOMATCH "RUN")

# A sanitizer's report (on the case's stderr) fails the case and is shown.
if(REPORT)
  probe(1 --gtest_filter=Sanitized.*:Shared.First
    MATCH "${REPORT}" "${failed}Sanitized.FaultIsReported \\([0-9]+ ms, (exit code|killed)")
else()
  probe(0 --gtest_filter=Sanitized.*:Shared.First MATCH "\\[  SKIPPED \\] Sanitized.FaultIsReported")
endif()
