# Runs the program with one argument ("--help", "--version") and checks the
# exit status and its standard output, byte for byte: the expected file's
# text, or the one expected line. Nothing comes before it: these options are
# answered before the start-up checks, so no warning of theirs shows. The
# Windows program's console may end its lines with CR LF: there the carriage
# returns before line feeds are taken out first; Wine's own messages on
# standard error are not the program's, so standard error is checked on
# Linux only.
# -DPROGRAM=<gleam> [-DEMULATOR=<wine>] -DARGUMENT=<argument> -DWINDOWS=<ON|OFF>
# (-DEXPECTED=<file> | -DEXPECTED_LINE=<line>, empty for no output at all)
# [-DSTATUS=<status>, 0 by default] [-DEXPECTED_ERROR=<text>: standard error
# on Linux, empty by default]
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" "${ARGUMENT}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "${ARGUMENT}: exit status ${status}, expected ${STATUS}\n${out}\n${err}")
endif()
if(WINDOWS)
  string(REPLACE "\r\n" "\n" out "${out}")
elseif(NOT err STREQUAL "${EXPECTED_ERROR}")
  message(FATAL_ERROR "${ARGUMENT}: standard error is not as expected:\n${err}\nexpected:\n${EXPECTED_ERROR}")
endif()
if(DEFINED EXPECTED)
  file(READ "${EXPECTED}" expected)
elseif(EXPECTED_LINE STREQUAL "")
  set(expected "")
else()
  set(expected "${EXPECTED_LINE}\n")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${ARGUMENT}: the output differs:\n---\n${out}---\nexpected:\n---\n${expected}---\n${err}")
endif()
