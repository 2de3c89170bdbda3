# Checks the ZIP archive of a Windows build (see windows_zip.cmake): unpacked
# into the (emptied) folder ROOT it holds exactly the expected files in one
# folder named after the archive (the sample plug-in in samples\, no
# plug-in beside the programs), the texts as in the source tree and the
# build (the README with Windows line ends, naming every file), binaries of
# the build's processor, each program with its application manifest, and
# the unpacked Gleam.exe and gleam-inspect.exe start on their own under Wine
# (WINEPREFIX from the environment) and show their help.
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
include(${CMAKE_CURRENT_LIST_DIR}/windows_manifest.cmake)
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

set(_programs Gleam.exe GleamPackage.exe gleam-inspect.exe)
set(_libraries ReportLink.dll samples/QUILLsample.dll)
set(_binaries ${_programs} ${_libraries})
set(_texts gleam_plugin.h README.txt LICENSE run-report.schema.json)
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
  if(_file MATCHES "^[^/]+/[Qq][Uu][Ii][Ll][Ll][^/]*\\.[Dd][Ll][Ll]$")
    fail("a plug-in beside the programs, which would supply the firmware of every run there: ${_file}")
  elseif(NOT _file IN_LIST _required)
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
  elseif(_text STREQUAL "README.txt")
    set(_source ${README})
  endif()
  if(EXISTS ${_folder}/${_text})
    file(SHA256 ${_source} _source_hash)
    file(SHA256 ${_folder}/${_text} _archived_hash)
    if(NOT _archived_hash STREQUAL _source_hash)
      fail("${_text} in the archive differs from the source")
    endif()
  endif()
endforeach()

# The README: for Notepad, every line ends in CR LF; every setting of the
# build filled in; every file of the archive named (a Windows path).
set(_readme ${_folder}/README.txt)
if(EXISTS ${_readme})
  file(READ ${_readme} _readme_hex HEX)
  string(REGEX MATCHALL "(0d)?0a" _line_ends "${_readme_hex}")
  list(FILTER _line_ends EXCLUDE REGEX "^0d0a$")
  if(_line_ends)
    fail("README.txt has lines that do not end in CR LF")
  endif()
  file(READ ${_readme} _readme_text)
  if(_readme_text MATCHES "@[A-Za-z_]+@")
    fail("README.txt has a setting not filled in: ${CMAKE_MATCH_0}")
  endif()
  foreach(_file IN LISTS _found)
    string(REGEX REPLACE "^[^/]+/" "" _name "${_file}")
    string(REPLACE "/" "\\" _name "${_name}")
    string(FIND "${_readme_text}" "${_name}" _at)
    if(_at EQUAL -1)
      fail("README.txt does not name ${_name}")
    endif()
  endforeach()
endif()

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

# Each program carries the application manifest, read back from its
# resources as Windows reads it; no library carries one.
set(_manifest_programs "")
set(_manifest_libraries "")
foreach(_binary IN LISTS _programs _libraries)
  if(EXISTS ${_folder}/${_binary})
    if(_binary IN_LIST _programs)
      list(APPEND _manifest_programs ${_folder}/${_binary})
    else()
      list(APPEND _manifest_libraries ${_folder}/${_binary})
    endif()
  endif()
endforeach()
gleam_check_manifests(${MANIFEST} PROGRAMS ${_manifest_programs} LIBRARIES ${_manifest_libraries})

# The unpacked programs start with the library beside them and show their
# help.
if(EXISTS ${_folder}/Gleam.exe)
  execute_process(COMMAND ${EMULATOR} ${_folder}/Gleam.exe /? WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors TIMEOUT 120)
  if(NOT _result STREQUAL "0" OR NOT _output MATCHES "Gleam\\.exe \\[/f\\] \\[/a\\] \\[/v\\] \\[filepath\\]")
    fail("the unpacked Gleam.exe /? failed (${_result}): ${_output}${_errors}")
  endif()
endif()
if(EXISTS ${_folder}/gleam-inspect.exe)
  execute_process(COMMAND ${EMULATOR} ${_folder}/gleam-inspect.exe --help WORKING_DIRECTORY ${ROOT}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors TIMEOUT 120)
  if(NOT _result STREQUAL "0" OR NOT _output MATCHES "Usage: gleam-inspect FILE\\.hex")
    fail("the unpacked gleam-inspect.exe --help failed (${_result}): ${_output}${_errors}")
  endif()
endif()

if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "the archive is not as expected:\n  ${_text}")
endif()
message(STATUS "archive complete")
