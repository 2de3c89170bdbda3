# Makes the Wine prefix of the tests that run against the test doubles: a
# 64-bit prefix (a 32-bit build's programs run there under WOW64), created on
# first use, with the doubles of hid.dll and setupapi.dll copied into its
# system folder in place of Wine's own, where the programs load the system
# libraries from. The tests' other prefix keeps Wine's libraries.
#
# Wine gives a program the library it finds in the system folder only where
# the program's settings say native first: its own setupapi.dll wins
# otherwise. The programs named in PROGRAMS (file names) get that setting
# (AppDefaults); Wine's own programs keep Wine's libraries, as its services
# need them.
#
# COPIES=N makes N copies of the prefix beside it, PREFIX-1 to PREFIX-N, for
# tests that run in a prefix of their own. A copy shares the prefix's files
# through hard links (a prefix is over a gigabyte, nearly all of it libraries
# that are only read); its registry files, which Wine rewrites, are its own.
# -DWINE=<wine loader> -DPREFIX=<folder> -DSYSTEM_FOLDER=<system32|syswow64> -DDOUBLES=<files>
# -DPROGRAMS=<file names> [-DCOPIES=<count>]
cmake_minimum_required(VERSION 3.25)
foreach(_var WINE PREFIX SYSTEM_FOLDER DOUBLES PROGRAMS)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "doubles_prefix.cmake needs -D${_var}=...")
  endif()
endforeach()
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEARCH} "win64")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
if(NOT EXISTS "${PREFIX}/system.reg")
  file(MAKE_DIRECTORY "${PREFIX}")
  execute_process(COMMAND ${WINE} wineboot.exe -i RESULT_VARIABLE _result OUTPUT_VARIABLE _output
                  ERROR_VARIABLE _output TIMEOUT 240)
  if(NOT _result EQUAL 0 OR NOT EXISTS "${PREFIX}/system.reg")
    message(FATAL_ERROR "wineboot could not make the prefix ${PREFIX} (${_result}):\n${_output}")
  endif()
endif()
set(_system "${PREFIX}/drive_c/windows/${SYSTEM_FOLDER}")
if(NOT IS_DIRECTORY "${_system}")
  message(FATAL_ERROR "the prefix ${PREFIX} has no ${SYSTEM_FOLDER} (not a 64-bit prefix?)")
endif()
foreach(_double IN LISTS DOUBLES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_double}" "${_system}/" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cannot copy ${_double} into ${_system}")
  endif()
endforeach()

set(_settings "Windows Registry Editor Version 5.00\r\n")
foreach(_program IN LISTS PROGRAMS)
  string(APPEND _settings "\r\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\${_program}\\DllOverrides]\r\n"
         "\"hid\"=\"native,builtin\"\r\n\"setupapi\"=\"native,builtin\"\r\n")
endforeach()
set(_settings_file "${PREFIX}/gleam-doubles.reg")
file(WRITE "${_settings_file}" "${_settings}")
# Wine shows the root of the Linux file system as drive Z:.
string(REPLACE "/" "\\" _settings_path "Z:${_settings_file}")
execute_process(COMMAND ${WINE} reg.exe import "${_settings_path}" RESULT_VARIABLE _result OUTPUT_VARIABLE _output
                ERROR_VARIABLE _output TIMEOUT 120)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cannot import ${_settings_file} into the prefix ${PREFIX} (${_result}):\n${_output}")
endif()
message(STATUS "the doubles are in ${_system}, for ${PROGRAMS}")

if(DEFINED COPIES AND COPIES GREATER 0)
  # The prefix's registry reaches its files when its Wine server ends.
  find_program(_wineserver wineserver)
  if(_wineserver)
    execute_process(COMMAND ${_wineserver} -w TIMEOUT 60)
  endif()
  file(GLOB _registry_files "${PREFIX}/*.reg")
  foreach(_copy RANGE 1 ${COPIES})
    set(_target "${PREFIX}-${_copy}")
    file(REMOVE_RECURSE "${_target}")
    execute_process(COMMAND cp -al "${PREFIX}" "${_target}" RESULT_VARIABLE _result ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "cannot copy the prefix ${PREFIX} to ${_target}: ${_output}")
    endif()
    foreach(_registry IN LISTS _registry_files)
      get_filename_component(_name "${_registry}" NAME)
      file(REMOVE "${_target}/${_name}")
      file(COPY_FILE "${_registry}" "${_target}/${_name}")
    endforeach()
  endforeach()
  message(STATUS "copies ${PREFIX}-1 to ${PREFIX}-${COPIES} made")
endif()
