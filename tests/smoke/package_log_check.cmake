# Runs the update-package build with an invalid command line and a log path
# in folders that do not exist yet, and checks the exit status 1608 and the
# log file byte for byte (time stamps and the command line masked).
# -DPROGRAM=<gleam-package> [-DEMULATOR=<wine>] -DWORK=<folder> -DWINDOWS=<ON|OFF>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(log "${WORK}/new logs/deeper/run.log")
if(WINDOWS)
  # Wine shows the root of the Linux file system as drive Z:, and only
  # backslashes separate folders there.
  string(REPLACE "/" "\\" logArgument "Z:${log}")
else()
  set(logArgument "${log}")
endif()
# Thirteen hours east of UTC: a stamp in local time would show another hour.
set(ENV{TZ} "XYZ-13")
string(TIMESTAMP before "%Y/%m/%d %H" UTC)
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" /S "/vLOGFILE=${logArgument}" /unknown
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(TIMESTAMP after "%Y/%m/%d %H" UTC)
# A POSIX exit status carries the low 8 bits only: 1608 arrives as 72, also
# from a Windows program under Wine.
if(WINDOWS AND NOT EMULATOR)
  set(expectedStatus 1608)
else()
  math(EXPR expectedStatus "1608 % 256")
endif()
if(NOT status EQUAL expectedStatus)
  message(FATAL_ERROR "exit status ${status}, expected ${expectedStatus}\n${out}\n${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "console output on an invalid command line:\n${out}")
endif()
if(NOT EXISTS "${log}")
  message(FATAL_ERROR "no log file at ${log}")
endif()
# Every line feed in the file follows a carriage return (checked on the raw
# bytes); the text is then compared with the carriage returns taken out.
file(READ "${log}" hex HEX)
string(REGEX REPLACE "(..)" "\\1;" bytes "${hex}")
set(previous "")
set(lineFeeds 0)
foreach(byte IN LISTS bytes)
  if(byte STREQUAL "0a")
    math(EXPR lineFeeds "${lineFeeds} + 1")
    if(NOT previous STREQUAL "0d")
      message(FATAL_ERROR "a line feed without carriage return in ${log}")
    endif()
  endif()
  set(previous "${byte}")
endforeach()
if(NOT lineFeeds EQUAL 8)
  message(FATAL_ERROR "${lineFeeds} lines in ${log}, expected 8")
endif()
file(READ "${log}" content)
string(REGEX MATCH "Executed ([0-9/]+ [0-9][0-9])" stamp "${content}")
if(NOT CMAKE_MATCH_1 STREQUAL before AND NOT CMAKE_MATCH_1 STREQUAL after)
  message(FATAL_ERROR "the start is logged at '${CMAKE_MATCH_1}', not in UTC ('${before}')")
endif()
string(REPLACE "\r" "" content "${content}")
string(REGEX REPLACE "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]" "<time>" content
       "${content}")
string(REGEX REPLACE "\t [^\n]*unknown" "\t <command line>" content "${content}")
string(CONCAT expected "[QUILL] Running program\n\t <command line>\n[QUILL] Executed <time>\n"
             "[QUILL] WARNING: Unknown startup option in the command line.\n[QUILL] Completed <time>\n"
             "[QUILL] Firmware update failed.\n[QUILL] Please check the command line syntax for errors.\n\n")
if(NOT content STREQUAL expected)
  message(FATAL_ERROR "log file differs:\n---\n${content}---\nexpected:\n---\n${expected}---")
endif()
