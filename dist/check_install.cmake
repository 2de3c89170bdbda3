# Checks an installation of Gleam against the layout its build describes:
# exactly the expected files (no file missing, none extra), the udev rule as
# generated, man pages of the right names, and programs that start and find
# the installed library.
#
#   cmake -DLAYOUT=<build>/dist/install_layout.cmake -DINSTALL_FROM=<build>
#         -DROOT=<staging folder> -P check_install.cmake
#       installs the build into the (emptied) staging folder as its prefix,
#       then checks it; the programs must find the library by themselves.
#   cmake -DLAYOUT=... -DDEB=<package.deb> -DROOT=<folder> -P check_install.cmake
#       unpacks the Debian package into the (emptied) folder and checks the
#       /usr tree in it and the package's control fields.
cmake_minimum_required(VERSION 3.25)
foreach(_var LAYOUT ROOT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_install.cmake needs -D${_var}=...")
  endif()
endforeach()
include(${LAYOUT})

set(_failures "")
macro(fail text)
  list(APPEND _failures "${text}")
endmacro()

# The folder is emptied first: never a short or relative path by mistake.
if(NOT IS_ABSOLUTE "${ROOT}" OR ROOT MATCHES "^/[^/]*/?$")
  message(FATAL_ERROR "ROOT must be a staging folder, not '${ROOT}'")
endif()
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
if(DEFINED INSTALL_FROM)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${ROOT}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${_output}")
  endif()
  set(_prefix ${ROOT})
  set(_library_path "")
elseif(DEFINED DEB)
  execute_process(COMMAND dpkg-deb -x ${DEB} ${ROOT} RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${DEB} failed: ${_error}")
  endif()
  set(_prefix ${ROOT}/usr)
  # The package has no RPATH (a system folder); the loader is pointed at it.
  set(_library_path ${_prefix}/${LIBDIR})
  foreach(_field Package Version Depends Section Maintainer)
    execute_process(COMMAND dpkg-deb -f ${DEB} ${_field} OUTPUT_VARIABLE _value
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_control_${_field} "${_value}")
  endforeach()
  if(NOT _control_Package STREQUAL "gleam")
    fail("package name is '${_control_Package}', not gleam")
  endif()
  if(NOT _control_Version STREQUAL "${VERSION}")
    fail("package version is '${_control_Version}', not ${VERSION}")
  endif()
  # dpkg-shlibdeps found the libraries the programs link.
  foreach(_dependency libc6 libstdc\\+\\+6 libfuse3 libsystemd0)
    if(NOT _control_Depends MATCHES "(^|, )${_dependency}")
      fail("package does not depend on ${_dependency}: '${_control_Depends}'")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "check_install.cmake needs -DINSTALL_FROM=... or -DDEB=...")
endif()

# --- The files ---------------------------------------------------------------

set(_required
  ${BINDIR}/gleam
  ${BINDIR}/gleam-inspect
  ${BINDIR}/gleam-package
  ${BINDIR}/touchpad-sim
  ${LIBDIR}/libreportlink.so
  ${LIBDIR}/libreportlink.so.${REPORTLINK_SOVERSION}
  ${LIBDIR}/libreportlink.so.${REPORTLINK_VERSION}
  ${INCLUDEDIR}/reportlink/report_link.h
  ${INCLUDEDIR}/reportlink/hid_backend.h
  ${INCLUDEDIR}/reportlink/export.h
  ${LIBDIR}/pkgconfig/reportlink.pc
  ${LIBDIR}/cmake/ReportLink/ReportLinkConfig.cmake
  ${LIBDIR}/cmake/ReportLink/ReportLinkConfigVersion.cmake
  ${LIBDIR}/cmake/ReportLink/ReportLinkTargets.cmake
  ${INCLUDEDIR}/gleam_plugin.h
  ${UDEVDIR}/70-gleam.rules
  ${MANDIR}/man1/gleam.1
  ${MANDIR}/man1/gleam-inspect.1
  ${MANDIR}/man1/gleam-package.1
  ${MANDIR}/man1/touchpad-sim.1
)
# The CMake package's targets of one configuration, named after the build type.
file(GLOB _reportlink_config_targets RELATIVE ${_prefix} ${_prefix}/${LIBDIR}/cmake/ReportLink/ReportLinkTargets-*.cmake)
list(LENGTH _reportlink_config_targets _count)
if(NOT _count EQUAL 1)
  fail("not one ReportLinkTargets-<configuration>.cmake but ${_count}")
endif()
list(APPEND _required ${_reportlink_config_targets})
file(GLOB_RECURSE _found LIST_DIRECTORIES false RELATIVE ${_prefix} ${_prefix}/*)
if(DEFINED DEB)
  # Nothing outside /usr.
  file(GLOB_RECURSE _all LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
  foreach(_file IN LISTS _all)
    if(NOT _file MATCHES "^usr/")
      fail("unexpected file outside /usr: /${_file}")
    endif()
  endforeach()
endif()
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
message(STATUS "installed under ${_prefix}:\n  ${_listing}")

# --- Their content -----------------------------------------------------------

if(EXISTS ${_prefix}/${UDEVDIR}/70-gleam.rules)
  file(READ ${_prefix}/${UDEVDIR}/70-gleam.rules _installed_rule)
  file(READ ${UDEV_RULE} _built_rule)
  if(NOT _installed_rule STREQUAL _built_rule)
    fail("the installed udev rule differs from the generated ${UDEV_RULE}")
  endif()
endif()

foreach(_page gleam touchpad-sim gleam-inspect)
  set(_file ${_prefix}/${MANDIR}/man1/${_page}.1)
  if(EXISTS ${_file})
    file(STRINGS ${_file} _title REGEX "^\\.TH ")
    if(NOT _title MATCHES "^\\.TH \"${_page}\" \"1\"")
      fail("${_page}.1 has no man page title for ${_page}(1): '${_title}'")
    endif()
  endif()
endforeach()

set(_source_dir ${CMAKE_CURRENT_LIST_DIR}/..)
foreach(_header reportlink/report_link.h reportlink/hid_backend.h reportlink/export.h gleam_plugin.h)
  set(_source ${_source_dir}/${_header})
  if(_header STREQUAL "gleam_plugin.h")
    set(_source ${_source_dir}/include/${_header})
  endif()
  if(EXISTS ${_prefix}/${INCLUDEDIR}/${_header})
    file(READ ${_source} _source_header)
    file(READ ${_prefix}/${INCLUDEDIR}/${_header} _installed_header)
    if(NOT _installed_header STREQUAL _source_header)
      fail("the installed ${_header} differs from the source")
    endif()
  endif()
endforeach()

# A user of the library builds against the installed headers and library
# alone, and the link searches as documented (no device here: it fails and
# stays not connected).
if(DEFINED INSTALL_FROM AND NOT _failures)
  set(_consumer_dir ${ROOT}-consumer)
  file(REMOVE_RECURSE ${_consumer_dir})
  file(MAKE_DIRECTORY ${_consumer_dir}/nodes)
  file(WRITE ${_consumer_dir}/consumer.cc [=[
#include <gleam_plugin.h>
#include <reportlink/report_link.h>

int main() {
  ReportLink link;
  const bool searched = link.ConnectToDevice(0xFEED, 0xE000) == -1 && link.connected == 0;
  return searched && link.DisconnectFromDevice() == 0 ? 0 : 1;
}
]=])
  separate_arguments(_flags UNIX_COMMAND "${CXX_FLAGS}")
  execute_process(
    COMMAND ${CXX_COMPILER} -std=c++20 ${_flags} -I${_prefix}/${INCLUDEDIR} consumer.cc -o consumer
            -L${_prefix}/${LIBDIR} -lreportlink -Wl,-rpath,${_prefix}/${LIBDIR}
    WORKING_DIRECTORY ${_consumer_dir} RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    fail("a program cannot be built against the installed library: ${_output}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env REPORTLINK_HIDRAW_DIR=${_consumer_dir}/nodes
                            ${_consumer_dir}/consumer
                    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output TIMEOUT 60)
    if(NOT _result EQUAL 0)
      fail("a program built against the installed library failed (${_result}): ${_output}")
    endif()
  endif()
  file(REMOVE_RECURSE ${_consumer_dir})
endif()

# The installed programs start on their own (those that link it with the
# installed library) and answer as they should: the help, and the package
# variant's refusal of an unknown argument (1608, of which Linux keeps 72).
function(check_program program status expected)
  set(_path ${_prefix}/${BINDIR}/${program})
  if(NOT EXISTS ${_path})
    return()
  endif()
  set(_env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
  if(_library_path)
    set(_env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${_library_path})
  endif()
  execute_process(COMMAND ${_env} ${_path} ${ARGN} RESULT_VARIABLE _result
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _output TIMEOUT 60)
  if(NOT _result STREQUAL "${status}" OR NOT _output MATCHES "${expected}")
    set(_failures ${_failures} "installed ${program} ${ARGN} failed (${_result}): ${_output}" PARENT_SCOPE)
  endif()
endfunction()
check_program(gleam 0 "Gleam\\.exe \\[/f\\] \\[/a\\] \\[/v\\] \\[filepath\\]" /?)
check_program(gleam-package 72 "^$" /unknown)
check_program(gleam-inspect 0 "Usage: gleam-inspect FILE\\.hex" --help)
check_program(touchpad-sim 0 "usage: touchpad-sim MOUNTDIR" --help)

if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "the installation is not as expected:\n  ${_text}")
endif()
message(STATUS "installation complete")
