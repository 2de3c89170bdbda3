# Plants libraries named like system libraries (version.dll, hid.dll,
# setupapi.dll; see planted_library.c) beside copies of the Windows programs
# and ReportLink.dll, and in another folder that the programs run in, tells
# Wine to prefer such native libraries to its own, and runs each program on a
# path that needs those libraries. None of the planted libraries may run: each
# program answers as it should, and no marker file appears.
# -DEMULATOR=<wine> -DWORK=<folder> -DPROGRAMS=<files> -DPLANTED=<files> -DVERSION=<a.b.c.d>
cmake_minimum_required(VERSION 3.25)
foreach(_var WORK PROGRAMS PLANTED VERSION)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_planted_libraries.cmake needs -D${_var}=...")
  endif()
endforeach()
if(NOT IS_ABSOLUTE "${WORK}" OR WORK MATCHES "^/[^/]*/?$")
  message(FATAL_ERROR "WORK must be a folder of the build, not '${WORK}'")
endif()
file(REMOVE_RECURSE "${WORK}")
set(_program_dir "${WORK}/program")
set(_current_dir "${WORK}/current")
file(MAKE_DIRECTORY "${_program_dir}" "${_current_dir}")
file(COPY ${PROGRAMS} ${PLANTED} DESTINATION "${_program_dir}")
file(COPY ${PLANTED} DESTINATION "${_current_dir}")
file(WRITE "${_current_dir}/not-a-hex-file.hex" "this is not Intel HEX\n")
# The planted files are taken wherever Wine looks for these names.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;version,hid,setupapi=n,b")

set(_failures "")
# run(<program> <expected status> <regex of the output> <arguments>...)
function(run program status expected)
  execute_process(COMMAND ${EMULATOR} "${_program_dir}/${program}" ${ARGN}
                  WORKING_DIRECTORY "${_current_dir}" INPUT_FILE "${_current_dir}/not-a-hex-file.hex"
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors TIMEOUT 120)
  file(GLOB _markers "${_program_dir}/*.ran" "${_current_dir}/*.ran")
  string(JOIN " " _what ${program} ${ARGN})
  if(_markers)
    list(APPEND _failures "${_what}: a planted library ran (${_markers})")
    file(REMOVE ${_markers})
  endif()
  if(NOT _result STREQUAL "${status}" OR NOT _output MATCHES "${expected}")
    list(APPEND _failures "${_what}: status ${_result} (expected ${status}), output:\n${_output}${_errors}")
  endif()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

string(REPLACE "." "\\." _version "${VERSION}")
# The help: before anything else the program does.
run(Gleam.exe 0 "Gleam\\.exe \\[/f\\] \\[/a\\] \\[/v\\] \\[filepath\\]" /?)
# The banner shows the version read from the program's own version resource
# (the version library); the image is refused before any device is looked for.
run(Gleam.exe 0 "Firmware Flash Utility - v${_version}\n.*Error parsing hex file\n" /s /v not-a-hex-file.hex)
# The package build ends at once on an unknown argument: 1608, of which a
# status under Wine keeps the low 8 bits.
run(GleamPackage.exe 72 "^$" /unknown)
# ReportLink looks for the touchpad through the HID and device-setup libraries.
run(reportlink_probe.exe 0 "hid\\.dll: [^\n]* \\(the system folder\\)\nsetupapi\\.dll: [^\n]* \\(the system folder\\)\n")

if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "a system library was not taken from the system folder:\n  ${_text}")
endif()
message(STATUS "no planted library ran")
