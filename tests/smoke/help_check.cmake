# Runs the program with "/?" and checks the exit status 0 and what it prints
# on its standard output: the expected help text, byte for byte, at the end,
# after nothing but the warnings of the start-up checks (power, keep-awake),
# which depend on the machine the test runs on. The Windows program's
# console may end its lines with CR LF: there the carriage returns before
# line feeds are taken out first.
# -DPROGRAM=<gleam> [-DEMULATOR=<wine>] -DEXPECTED=<expected_help.txt> -DWINDOWS=<ON|OFF>
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" /? RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}, expected 0\n${out}\n${err}")
endif()
if(WINDOWS)
  string(REPLACE "\r\n" "\n" out "${out}")
endif()
file(READ "${EXPECTED}" expected)
string(LENGTH "${out}" outLength)
string(LENGTH "${expected}" expectedLength)
set(before "")
set(tail "")
if(outLength GREATER_EQUAL expectedLength)
  math(EXPR beforeLength "${outLength} - ${expectedLength}")
  string(SUBSTRING "${out}" 0 ${beforeLength} before)
  string(SUBSTRING "${out}" ${beforeLength} -1 tail)
endif()
if(NOT tail STREQUAL expected)
  message(FATAL_ERROR "the help differs:\n---\n${out}---\nexpected at the end:\n---\n${expected}---\n${err}")
endif()
if(NOT before MATCHES "^(WARNING [^\n]*\n)*$")
  message(FATAL_ERROR "more than start-up warnings before the help:\n---\n${before}---")
endif()
