# Checks the ZIP archive of a Windows build (see windows_zip.cmake): unpacked
# into the (emptied) folder ROOT it holds exactly the expected files in one
# folder named after the archive, the texts as in the source tree, binaries
# of the build's processor, and the unpacked Gleam.exe starts on its own
# under Wine (WINEPREFIX from the environment) and shows its help.
#
#   cmake -DLAYOUT=<build>/dist/windows_zip_layout.cmake -DZIP=<archive.zip>
#         -DROOT=<folder> -P check_windows_zip.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var LAYOUT ZIP ROOT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_windows_zip.cmake needs -D${_var}=...")
  endif()
endforeach()
include(${LAYOUT})

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)
get_filename_component(_zip_name "${ZIP}" NAME)
if(NOT _zip_name STREQUAL "${TOP_FOLDER}.zip")
  fail("the archive is named ${_zip_name}, not ${TOP_FOLDER}.zip")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE _result ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}: ${_error}")
endif()

# --- The files ---------------------------------------------------------------

set(_binaries Gleam.exe GleamPackage.exe ReportLink.dll QUILLsample.dll)
set(_texts gleam_plugin.h README.md LICENSE run-report.schema.json)
set(_required "")
foreach(_file IN LISTS _binaries _texts)
  list(APPEND _required ${TOP_FOLDER}/${_file})
endforeach()
file(GLOB_RECURSE _found LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
foreach(_file IN LISTS _required)
  if(NOT _file IN_LIST _found)
    fail("missing: ${_file}")
  endif()
endforeach()
foreach(_file IN LISTS _found)
  if(NOT _file IN_LIST _required)
    fail("not expected: ${_file}")
  endif()
endforeach()
list(SORT _found)
string(REPLACE ";" "\n  " _listing "${_found}")
message(STATUS "in ${_zip_name}:\n  ${_listing}")

# --- Their content -----------------------------------------------------------

set(_folder ${ROOT}/${TOP_FOLDER})
set(_source_dir ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(_text IN LISTS _texts)
  set(_source ${_source_dir}/${_text})
  if(_text STREQUAL "gleam_plugin.h")
    set(_source ${_source_dir}/include/${_text})
  elseif(_text STREQUAL "run-report.schema.json")
    set(_source ${_source_dir}/dist/${_text})
  endif()
  if(EXISTS ${_folder}/${_text})
    file(SHA256 ${_source} _source_hash)
    file(SHA256 ${_folder}/${_text} _archived_hash)
    if(NOT _archived_hash STREQUAL _source_hash)
      fail("${_text} in the archive differs from the source")
    endif()
  endif()
endforeach()

# The machine field of each binary's PE header: the build's processor.
foreach(_binary IN LISTS _binaries)
  set(_file ${_folder}/${_binary})
  if(NOT EXISTS ${_file})
    continue()
  endif()
  file(READ ${_file} _dos OFFSET 0 LIMIT 64 HEX)
  string(SUBSTRING "${_dos}" 120 8 _lfanew_hex)  # e_lfanew at 0x3C, little-endian
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" _lfanew_hex "${_lfanew_hex}")
  math(EXPR _lfanew "0x${_lfanew_hex}")
  file(READ ${_file} _header OFFSET ${_lfanew} LIMIT 6 HEX)
  string(REGEX REPLACE "^50450000(..)(..)$" "\\2\\1" _machine "${_header}")
  string(REGEX REPLACE "^0+" "" _machine "${_machine}")
  if(NOT _machine STREQUAL "${MACHINE}")
    fail("${_binary} is no binary of this build's processor (machine '${_header}', expected ${MACHINE})")
  endif()
endforeach()

# The unpacked program starts with the library beside it and shows its help.
if(EXISTS ${_folder}/Gleam.exe)
  execute_process(COMMAND ${EMULATOR} ${_folder}/Gleam.exe /? WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors TIMEOUT 120)
  if(NOT _result STREQUAL "0" OR NOT _output MATCHES "Gleam\\.exe \\[/f\\] \\[/a\\] \\[/v\\] \\[filepath\\]")
    fail("the unpacked Gleam.exe /? failed (${_result}): ${_output}${_errors}")
  endif()
endif()

if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "the archive is not as expected:\n  ${_text}")
endif()
message(STATUS "archive complete")
