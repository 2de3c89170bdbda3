# Checks that a built ReportLink exports exactly the interface its installed
# headers declare (report_link.h, hid_backend.h, link_clock.h): no internal
# function, and nothing the headers promise missing.
#
#   cmake -DLIBRARY=<libreportlink.so or ReportLink.dll> -DFORMAT=ELF|PE
#         -DNM=<nm> -DOBJDUMP=<objdump> -DCXXFILT=<c++filt> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
foreach(_var LIBRARY FORMAT CXXFILT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_exports.cmake needs -D${_var}=...")
  endif()
endforeach()

set(_expected
  "ReportLink::AccessDeniedPath[abi:cxx11]() const"
  "ReportLink::ConnectedBus() const"
  "ReportLink::ConnectToDevice(unsigned short, unsigned short)"
  "ReportLink::DisconnectFromDevice()"
  "ReportLink::ReadFeatureReport(unsigned char*, unsigned short)"
  "ReportLink::Reconnect()"
  "ReportLink::Reconnect(unsigned short, unsigned short)"
  "ReportLink::ReportLink()"
  "ReportLink::ReportLink(ReportLink const&)"
  "ReportLink::ReportLink(reportlink::HidBackend&, reportlink::LinkClock&)"
  "ReportLink::WriteFeatureReport(unsigned char const*, unsigned short)"
  "ReportLink::operator=(ReportLink const&)"
  "ReportLink::~ReportLink()"
  "reportlink::HidBackend::~HidBackend()"
  "reportlink::SystemHidBackend()"
  "typeinfo for reportlink::HidBackend"
  "vtable for reportlink::HidBackend"
  "reportlink::LinkClock::~LinkClock()"
  "typeinfo for reportlink::LinkClock"
  "vtable for reportlink::LinkClock"
)
if(FORMAT STREQUAL "ELF")
  # ELF also exports the type's name string, which the typeinfo points to.
  list(APPEND _expected "typeinfo name for reportlink::HidBackend" "typeinfo name for reportlink::LinkClock")
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} RESULT_VARIABLE _result OUTPUT_VARIABLE _table
                  ERROR_VARIABLE _error)
  set(_line_pattern "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
elseif(FORMAT STREQUAL "PE")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} RESULT_VARIABLE _result OUTPUT_VARIABLE _table
                  ERROR_VARIABLE _error)
  # The export table's name list: "[   N] name" after its heading.
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" _table "${_table}")
  string(REGEX REPLACE "\n[ \t]*\n.*" "" _table "${_table}")
  set(_line_pattern "^[ \t]*\\[ *[0-9]+\\] (.+)$")
else()
  message(FATAL_ERROR "FORMAT must be ELF or PE, not '${FORMAT}'")
endif()
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${LIBRARY}: ${_error}")
endif()

set(_mangled "")
string(REPLACE "\n" ";" _lines "${_table}")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "${_line_pattern}")
    string(APPEND _mangled "${CMAKE_MATCH_1}\n")
  endif()
endforeach()
get_filename_component(_name ${LIBRARY} NAME)
set(_names_file ${CMAKE_CURRENT_BINARY_DIR}/${_name}.exports)
file(WRITE ${_names_file} "${_mangled}")
execute_process(COMMAND ${CXXFILT} INPUT_FILE ${_names_file} RESULT_VARIABLE _result OUTPUT_VARIABLE _demangled)
file(REMOVE ${_names_file})
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${CXXFILT} failed")
endif()
string(REPLACE "\n" ";" _exported "${_demangled}")
list(REMOVE_ITEM _exported "")
list(REMOVE_DUPLICATES _exported)  # constructors and destructors come in several variants
if(NOT _exported)
  message(FATAL_ERROR "no exported symbols found in ${LIBRARY}")
endif()

set(_failures "")
foreach(_symbol IN LISTS _exported)
  if(NOT _symbol IN_LIST _expected)
    list(APPEND _failures "exported, but no part of the installed headers: ${_symbol}")
  endif()
endforeach()
foreach(_symbol IN LISTS _expected)
  if(NOT _symbol IN_LIST _exported)
    list(APPEND _failures "declared in the installed headers, but not exported: ${_symbol}")
  endif()
endforeach()
if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "${_name}:\n  ${_text}")
endif()
list(LENGTH _exported _count)
message(STATUS "${_name} exports the ${_count} symbols of its interface")
