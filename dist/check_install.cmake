# Checks an installation of Gleam, or one of its Debian packages, against the
# layout its build describes: exactly the expected files (no file missing,
# none extra, none in the wrong package), the udev rule as generated, man
# pages of the right names that name only installed paths, the run report's
# schema and the sample images as built, and programs that start and find
# the installed library. An installation from the build, and the
# touchpad-sim package unpacked with the gleam and library packages
# (GLEAM_DEB, LIBRARY_DEB), also run touchpad-sim's EXAMPLE as its page
# prints it (where FUSE is there).
#
#   cmake -DLAYOUT=<build>/dist/install_layout.cmake -DINSTALL_FROM=<build>
#         -DROOT=<staging folder> -P check_install.cmake
#       installs the build into the (emptied) staging folder as its prefix,
#       then checks it; the programs must find the library by themselves.
#   cmake -DLAYOUT=... -DDEB=<package.deb> [-DLIBRARY_DEB=<libreportlink1.deb>]
#         [-DGLEAM_DEB=<gleam.deb>] -DROOT=<folder> -P check_install.cmake
#       unpacks one of the Debian packages (gleam, libreportlink1,
#       libreportlink-dev, touchpad-sim) into the (emptied) folder and checks
#       the /usr tree in it against that package's part of the layout, its
#       control fields and scripts, and the hardening of its binaries. The
#       programs that need the library run with LIBRARY_DEB's.
cmake_minimum_required(VERSION 3.25)
foreach(_var LAYOUT ROOT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "check_install.cmake needs -D${_var}=...")
  endif()
endforeach()
include(${LAYOUT})
set(_source_dir ${CMAKE_CURRENT_LIST_DIR}/..)

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

# --- Which package ships what --------------------------------------------------

set(_packages gleam libreportlink1 libreportlink-dev touchpad-sim)
set(_files_gleam
  ${BINDIR}/gleam
  ${BINDIR}/gleam-inspect
  ${BINDIR}/gleam-package
  ${INCLUDEDIR}/gleam_plugin.h
  ${UDEVDIR}/70-gleam.rules
  ${HID_PROBE_DIR}/gleam-hid-probe
  ${MANDIR}/man1/gleam.1
  ${MANDIR}/man1/gleam-inspect.1
  ${MANDIR}/man1/gleam-package.1
  ${DATADIR}/gleam/run-report.schema.json
  ${DATADIR}/doc/gleam/run-report.schema.json
)
set(_files_libreportlink1
  ${LIBDIR}/libreportlink.so.${REPORTLINK_SOVERSION}
  ${LIBDIR}/libreportlink.so.${REPORTLINK_VERSION}
)
set(_files_libreportlink-dev
  ${LIBDIR}/libreportlink.so
  ${INCLUDEDIR}/reportlink/report_link.h
  ${INCLUDEDIR}/reportlink/hid_backend.h
  ${INCLUDEDIR}/reportlink/link_clock.h
  ${INCLUDEDIR}/reportlink/export.h
  ${MANDIR}/man3/reportlink.3
  share/doc/libreportlink-dev/README
)
# The emulator with what its page's example needs: touchpad-show and the
# sample images.
set(_sample_images veltor-usb-05.02.hex veltor-usb-05.03.hex veltor-i2c-05.02.hex veltor-i2c-05.03.hex)
set(_files_touchpad-sim
  ${BINDIR}/touchpad-sim
  ${BINDIR}/touchpad-show
  ${MANDIR}/man1/touchpad-sim.1
  ${MANDIR}/man1/touchpad-show.1
)
foreach(_image IN LISTS _sample_images)
  list(APPEND _files_touchpad-sim ${DATADIR}/touchpad-sim/${_image})
endforeach()
# The library's pkg-config and CMake package files (in libreportlink-dev).
set(_metadata_files
  ${LIBDIR}/pkgconfig/reportlink.pc
  ${LIBDIR}/cmake/ReportLink/ReportLinkConfig.cmake
  ${LIBDIR}/cmake/ReportLink/ReportLinkConfigVersion.cmake
  ${LIBDIR}/cmake/ReportLink/ReportLinkTargets.cmake
)
set(_metadata_patterns "^${LIBDIR}/pkgconfig/reportlink\\.pc$" "^${LIBDIR}/cmake/ReportLink/[^/]+\\.cmake$")
list(APPEND _files_libreportlink-dev ${_metadata_files})
set(_package "")
if(DEFINED INSTALL_FROM)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${INSTALL_FROM} --prefix ${ROOT}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${_output}")
  endif()
  set(_prefix ${ROOT})
  set(_library_path "")
  set(_required "")
  foreach(_p IN LISTS _packages)
    list(APPEND _required ${_files_${_p}})
  endforeach()
  set(_allowed_patterns ${_metadata_patterns})
  set(_man_suffix "")
elseif(DEFINED DEB)
  execute_process(COMMAND dpkg-deb -x ${DEB} ${ROOT} RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -x ${DEB} failed: ${_error}")
  endif()
  set(_prefix ${ROOT}/usr)
  foreach(_field Package Source Version Architecture Depends Section Maintainer Multi-Arch)
    execute_process(COMMAND dpkg-deb -f ${DEB} ${_field} OUTPUT_VARIABLE _value
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_control_${_field} "${_value}")
  endforeach()
  set(_package "${_control_Package}")
  if(NOT _package IN_LIST _packages)
    message(FATAL_ERROR "${DEB} is the package '${_package}', which is none of: ${_packages}")
  endif()
  # The pages are compressed in the packages; each carries the licence and
  # the changelog.
  set(_required "")
  foreach(_file IN LISTS _files_${_package})
    if(_file MATCHES "^${MANDIR}/")
      string(APPEND _file ".gz")
    endif()
    list(APPEND _required ${_file})
  endforeach()
  list(APPEND _required share/doc/${_package}/copyright share/doc/${_package}/changelog.Debian.gz)
  set(_allowed_patterns "")
  if(_package STREQUAL "libreportlink-dev")
    set(_allowed_patterns ${_metadata_patterns})
  endif()
  set(_man_suffix ".gz")
  # The programs have no RPATH (a system folder); the loader is pointed at
  # the library's package.
  set(_library_path "")
  if(DEFINED LIBRARY_DEB)
    file(REMOVE_RECURSE ${ROOT}-library)
    execute_process(COMMAND dpkg-deb -x ${LIBRARY_DEB} ${ROOT}-library RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -x ${LIBRARY_DEB} failed")
    endif()
    set(_library_path ${ROOT}-library/usr/${LIBDIR})
  endif()
else()
  message(FATAL_ERROR "check_install.cmake needs -DINSTALL_FROM=... or -DDEB=...")
endif()

# --- The files ---------------------------------------------------------------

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
  if(_file IN_LIST _required)
    continue()
  endif()
  set(_allowed FALSE)
  foreach(_pattern IN LISTS _allowed_patterns)
    if(_file MATCHES "${_pattern}")
      set(_allowed TRUE)
    endif()
  endforeach()
  if(NOT _allowed)
    # Say where it belongs when it is another package's.
    set(_owner "")
    foreach(_p IN LISTS _packages)
      foreach(_other IN LISTS _files_${_p})
        if(_file STREQUAL _other OR _file STREQUAL "${_other}.gz")
          set(_owner " (belongs in ${_p})")
        endif()
      endforeach()
    endforeach()
    fail("not expected: ${_file}${_owner}")
  endif()
endforeach()
list(SORT _found)
string(REPLACE ";" "\n  " _listing "${_found}")
message(STATUS "installed under ${_prefix}:\n  ${_listing}")

# --- The package's control part ---------------------------------------------

if(DEFINED DEB)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_deb_version "${VERSION}-${DEBIAN_REVISION}")
  if(NOT _control_Version STREQUAL _deb_version)
    fail("package version is '${_control_Version}', not ${_deb_version}")
  endif()
  if(NOT _control_Architecture STREQUAL _arch)
    fail("package architecture is '${_control_Architecture}', not ${_arch}")
  endif()
  if(NOT _control_Maintainer STREQUAL PACKAGE_MAINTAINER)
    fail("package maintainer is '${_control_Maintainer}', not ${PACKAGE_MAINTAINER}")
  endif()
  if(NOT _package STREQUAL "gleam" AND NOT _control_Source STREQUAL "gleam")
    fail("${_package} does not name its source package gleam: '${_control_Source}'")
  endif()

  # What each package must and must not depend on (dpkg-shlibdeps finds the
  # libraries; only touchpad-sim needs FUSE).
  set(_needs_gleam "libreportlink1 \\(>= ${VERSION}\\)" "libc6" "libssl3" "libstdc\\+\\+6" "libsystemd0")
  set(_needs_libreportlink1 "libc6" "libstdc\\+\\+6")
  set(_needs_libreportlink-dev "libreportlink1 \\(= ${_deb_version}\\)")
  set(_needs_touchpad-sim "libfuse3-3" "fuse3" "libc6" "libstdc\\+\\+6")
  foreach(_dependency IN LISTS _needs_${_package})
    if(NOT _control_Depends MATCHES "(^|, )${_dependency}(,|$| )")
      fail("${_package} does not depend on ${_dependency}: '${_control_Depends}'")
    endif()
  endforeach()
  if(NOT _package STREQUAL "touchpad-sim" AND _control_Depends MATCHES "fuse")
    fail("${_package} depends on FUSE: '${_control_Depends}'")
  endif()
  set(_sections_gleam utils)
  set(_sections_libreportlink1 libs)
  set(_sections_libreportlink-dev libdevel)
  set(_sections_touchpad-sim devel)
  if(NOT _control_Section STREQUAL _sections_${_package})
    fail("${_package} is in section '${_control_Section}', not ${_sections_${_package}}")
  endif()
  if(_package MATCHES "^libreportlink" AND NOT _control_Multi-Arch STREQUAL "same")
    fail("${_package} is not Multi-Arch: same")
  endif()

  # The control archive: the library is registered through an ldconfig
  # trigger, not by scripts; only gleam, with the udev rule, has scripts,
  # and they reload udev (on installation and on removal).
  set(_control_dir ${ROOT}-control)
  file(REMOVE_RECURSE ${_control_dir})
  execute_process(COMMAND dpkg-deb -e ${DEB} ${_control_dir} RESULT_VARIABLE _result)
  file(GLOB _members RELATIVE ${_control_dir} ${_control_dir}/*)
  list(SORT _members)
  set(_members_gleam control md5sums postinst postrm)
  set(_members_libreportlink1 control md5sums shlibs triggers)
  set(_members_libreportlink-dev control md5sums)
  set(_members_touchpad-sim control md5sums)
  if(NOT _members STREQUAL "${_members_${_package}}")
    fail("the control part of ${_package} holds '${_members}', not '${_members_${_package}}'")
  endif()
  if(_package STREQUAL "libreportlink1")
    file(READ ${_control_dir}/triggers _triggers)
    if(NOT _triggers STREQUAL "activate-noawait ldconfig\n")
      fail("libreportlink1's triggers are '${_triggers}'")
    endif()
    file(READ ${_control_dir}/shlibs _shlibs)
    if(NOT _shlibs STREQUAL "libreportlink ${REPORTLINK_SOVERSION} libreportlink1 (>= ${VERSION})\n")
      fail("libreportlink1's shlibs are '${_shlibs}'")
    endif()
  endif()
  foreach(_script postinst postrm)
    if(EXISTS ${_control_dir}/${_script})
      file(READ ${_control_dir}/${_script} _text)
      if(_text MATCHES "ldconfig")
        fail("${_package}'s ${_script} calls ldconfig")
      endif()
      if(NOT _text MATCHES "udevadm control --reload-rules")
        fail("${_package}'s ${_script} does not reload udev")
      endif()
    endif()
  endforeach()
  file(REMOVE_RECURSE ${_control_dir})

  # The same licence in every package, in Debian's machine-readable form,
  # with the very terms of LICENSE.
  set(_copyright ${_prefix}/share/doc/${_package}/copyright)
  if(EXISTS ${_copyright})
    file(READ ${_copyright} _installed)
    file(READ ${_source_dir}/dist/debian/copyright _expected)
    if(NOT _installed STREQUAL _expected)
      fail("${_package}'s copyright file differs from dist/debian/copyright")
    endif()
    if(NOT _installed MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
       OR NOT _installed MATCHES "\nCopyright: 2026 The Gleam developers\nLicense: Expat\n")
      fail("${_package}'s copyright file is not a DEP-5 file for the Expat (MIT) licence")
    endif()
    # The licence paragraph, unindented and with "." for empty lines, is
    # LICENSE from its permission notice on.
    string(REGEX REPLACE "^.*\nLicense: Expat\n" "" _terms "${_installed}")
    string(REGEX REPLACE "\n \\.\n" "\n\n" _terms "\n${_terms}")
    string(REGEX REPLACE "\n " "\n" _terms "${_terms}")
    file(READ ${_source_dir}/LICENSE _license)
    string(FIND "${_license}" "Permission is hereby granted" _start)
    string(SUBSTRING "${_license}" ${_start} -1 _license_terms)
    if(_start LESS 0 OR NOT "\n${_license_terms}" STREQUAL _terms)
      fail("the licence in the copyright file is not the text of LICENSE")
    endif()
  endif()
  set(_changelog ${_prefix}/share/doc/${_package}/changelog.Debian.gz)
  if(EXISTS ${_changelog})
    execute_process(COMMAND gzip -dc ${_changelog} OUTPUT_VARIABLE _text RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0 OR NOT _text MATCHES "^gleam \\(${_deb_version}\\) ")
      fail("${_package}'s changelog does not start with gleam (${_deb_version})")
    endif()
  endif()

  # Hardening, as the release build makes the binaries: position-independent
  # programs, relocations read-only after start-up (-z relro -z now), the
  # stack protector, and fortified calls wherever a call could be fortified.
  execute_process(COMMAND gcc -print-file-name=libc.so.6 OUTPUT_VARIABLE _libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_libc}")
    set(_libc /lib/${CMAKE_LIBRARY_ARCHITECTURE}/libc.so.6)
  endif()
  execute_process(COMMAND readelf --dyn-syms -W ${_libc} OUTPUT_VARIABLE _libc_symbols)
  string(REGEX MATCHALL "__[A-Za-z0-9_]+_chk" _checked "${_libc_symbols}")
  list(REMOVE_DUPLICATES _checked)
  set(_protectable "")
  foreach(_symbol IN LISTS _checked)
    string(REGEX REPLACE "^__(.*)_chk$" "\\1" _plain "${_symbol}")
    list(APPEND _protectable ${_plain})
  endforeach()
  if(NOT _protectable)
    fail("no fortified functions found in ${_libc}")
  endif()
  foreach(_file IN LISTS _found)
    set(_path ${_prefix}/${_file})
    if(IS_SYMLINK ${_path})
      continue()
    endif()
    file(READ ${_path} _magic LIMIT 4 HEX)
    if(NOT _magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND readelf -hlW ${_path} OUTPUT_VARIABLE _headers)
    execute_process(COMMAND readelf -dW ${_path} OUTPUT_VARIABLE _dynamic)
    execute_process(COMMAND readelf --dyn-syms -W ${_path} OUTPUT_VARIABLE _symbols)
    execute_process(COMMAND readelf -SW ${_path} OUTPUT_VARIABLE _sections)
    if(_file MATCHES "^${BINDIR}/" AND NOT (_headers MATCHES "Type: +DYN" AND _dynamic MATCHES "\\(FLAGS_1\\)[^\n]* PIE"))
      fail("${_file} is not a position-independent executable")
    endif()
    if(NOT _headers MATCHES "GNU_RELRO")
      fail("${_file} has no RELRO segment (-z relro)")
    endif()
    if(NOT _dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT _dynamic MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
      fail("${_file} does not bind now (-z now)")
    endif()
    # Only the dynamic symbols the file takes from elsewhere (UND).
    string(REGEX MATCHALL " UND [A-Za-z0-9_]+" _imports "${_symbols}")
    string(REPLACE " UND " "" _imports "${_imports}")
    if(NOT "__stack_chk_fail" IN_LIST _imports)
      fail("${_file} has no stack protector (-fstack-protector-strong)")
    endif()
    set(_fortified FALSE)
    set(_unprotected "")
    foreach(_import IN LISTS _imports)
      if(_import IN_LIST _checked)
        set(_fortified TRUE)
      elseif(_import IN_LIST _protectable)
        list(APPEND _unprotected ${_import})
      endif()
    endforeach()
    # As hardening-check judges: fortified calls found, or none that could be.
    if(NOT _fortified AND _unprotected)
      list(REMOVE_DUPLICATES _unprotected)
      string(REPLACE ";" ", " _unprotected "${_unprotected}")
      fail("${_file} calls ${_unprotected} unfortified (_FORTIFY_SOURCE)")
    endif()
    if(_sections MATCHES "\\.symtab|\\.debug_")
      fail("${_file} is not stripped")
    endif()
  endforeach()
endif()

# --- Their content -----------------------------------------------------------

if(EXISTS ${_prefix}/${UDEVDIR}/70-gleam.rules)
  file(READ ${_prefix}/${UDEVDIR}/70-gleam.rules _installed_rule)
  file(READ ${UDEV_RULE} _built_rule)
  if(NOT _installed_rule STREQUAL _built_rule)
    fail("the installed udev rule differs from the generated ${UDEV_RULE}")
  endif()
endif()

# The run report's schema, in both places, and the sample images are the
# files of the source and of the build.
foreach(_schema ${DATADIR}/gleam/run-report.schema.json ${DATADIR}/doc/gleam/run-report.schema.json)
  if(EXISTS ${_prefix}/${_schema})
    file(SHA256 ${_prefix}/${_schema} _installed_hash)
    file(SHA256 ${_source_dir}/dist/run-report.schema.json _source_hash)
    if(NOT _installed_hash STREQUAL _source_hash)
      fail("the installed ${_schema} differs from dist/run-report.schema.json")
    endif()
  endif()
endforeach()
foreach(_image IN LISTS _sample_images)
  set(_installed ${_prefix}/${DATADIR}/touchpad-sim/${_image})
  if(EXISTS ${_installed})
    file(SHA256 ${_installed} _installed_hash)
    file(SHA256 ${SAMPLES_DIR}/${_image} _built_hash)
    if(NOT _installed_hash STREQUAL _built_hash)
      fail("the installed sample ${_image} differs from the build's ${SAMPLES_DIR}/${_image}")
    endif()
  endif()
endforeach()

# Each page is a page of its own (a ".so" link would not survive
# compression and "man -l"), titled for its program. Every path under the
# installation prefix that a page names is installed (with the page's
# package), as the page renders for a reader: on lines long enough that no
# path is broken.
find_program(_groff groff)
if(NOT _groff)
  fail("groff is needed to render the man pages (Debian: groff-base)")
endif()
set(_rendered_pages "")
foreach(_page gleam touchpad-sim touchpad-show gleam-inspect gleam-package)
  set(_file ${_prefix}/${MANDIR}/man1/${_page}.1${_man_suffix})
  if(EXISTS ${_file})
    if(_man_suffix)
      execute_process(COMMAND gzip -dc ${_file} OUTPUT_VARIABLE _text RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        fail("${_page}.1${_man_suffix} does not decompress")
      endif()
    else()
      file(READ ${_file} _text)
    endif()
    string(REGEX MATCH "\n\\.TH [^\n]*" _title "\n${_text}")
    if(NOT _title MATCHES "^\n\\.TH \"${_page}\" \"1\"")
      fail("${_page}.1 has no man page title for ${_page}(1): '${_title}'")
    endif()
    if(_groff)
      set(_roff ${ROOT}-${_page}.1)
      file(WRITE ${_roff} "${_text}")
      execute_process(COMMAND ${_groff} -man -Tascii -P-c -P-b -P-u -rLL=1000n ${_roff}
                      OUTPUT_VARIABLE _rendered RESULT_VARIABLE _result ERROR_QUIET)
      file(REMOVE ${_roff})
      if(NOT _result EQUAL 0)
        fail("${_page}.1 does not render")
      endif()
      set(_rendered_${_page} "${_rendered}")
      list(APPEND _rendered_pages ${_page})
      string(REGEX MATCHALL "${INSTALL_PREFIX}/[^ \t\n,;:()\"'`]*" _named "${_rendered}")
      list(REMOVE_DUPLICATES _named)
      foreach(_path IN LISTS _named)
        string(REGEX REPLACE "[.]+$" "" _path "${_path}")
        string(REGEX REPLACE "^${INSTALL_PREFIX}/" "" _relative "${_path}")
        if(NOT EXISTS ${_prefix}/${_relative})
          fail("${_page}(1) names ${_path}, which is not installed with it")
        endif()
      endforeach()
    endif()
  endif()
endforeach()

# The library's page, in section 3.
set(_file ${_prefix}/${MANDIR}/man3/reportlink.3${_man_suffix})
if(EXISTS ${_file})
  if(_man_suffix)
    execute_process(COMMAND gzip -dc ${_file} OUTPUT_VARIABLE _text RESULT_VARIABLE _result)
  else()
    file(READ ${_file} _text)
  endif()
  string(REGEX MATCH "\n\\.TH [^\n]*" _title "\n${_text}")
  if(NOT _title MATCHES "^\n\\.TH \"reportlink\" \"3\"")
    fail("reportlink.3 has no man page title for reportlink(3): '${_title}'")
  endif()
endif()

foreach(_header reportlink/report_link.h reportlink/hid_backend.h reportlink/link_clock.h reportlink/export.h
                gleam_plugin.h)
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
    # Every header it names (in an include or a comment) is installed too.
    string(REGEX MATCHALL "reportlink/[A-Za-z0-9_]+\\.h" _named "${_installed_header}")
    foreach(_other IN LISTS _named)
      if(NOT EXISTS ${_prefix}/${INCLUDEDIR}/${_other})
        fail("the installed ${_header} names ${_other}, which is not installed")
      endif()
    endforeach()
  endif()
endforeach()

# reportlink.pc: the build's version, and the installed headers and library
# in normalised paths (no "../"), where the files are meant to be:
# the prefix of the installation, /usr for a package; an unpacked package
# through PKG_CONFIG_SYSROOT_DIR. The README's example builds with them.
set(_pc_dir ${_prefix}/${LIBDIR}/pkgconfig)
if(EXISTS ${_pc_dir}/reportlink.pc)
  find_program(_pkg_config pkg-config)
  if(NOT _pkg_config)
    fail("pkg-config is needed to check reportlink.pc (Debian package pkgconf)")
  endif()
endif()
# What pkg-config gives for reportlink.pc with `args`, the system folders kept
# so that the output shows every folder; `sysroot` is PKG_CONFIG_SYSROOT_DIR.
function(pkg_config_of out sysroot)
  set(_env PKG_CONFIG_LIBDIR=${_pc_dir} PKG_CONFIG_PATH= PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
           --unset=PKG_CONFIG_SYSROOT_DIR)
  if(sysroot)
    list(APPEND _env PKG_CONFIG_SYSROOT_DIR=${sysroot})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} ${_pkg_config} ${ARGN} reportlink
                  OUTPUT_VARIABLE _output ERROR_VARIABLE _error RESULT_VARIABLE _result)
  string(STRIP "${_output}" _output)
  if(NOT _result EQUAL 0)
    set(_output "(failed: ${_error})")
  endif()
  set(${out} "${_output}" PARENT_SCOPE)
endfunction()
if(EXISTS ${_pc_dir}/reportlink.pc AND _pkg_config)
  if(DEFINED DEB)
    set(_pc_sysroots "-" ${ROOT})
  else()
    set(_pc_sysroots "-")
  endif()
  foreach(_sysroot IN LISTS _pc_sysroots)
    if(_sysroot STREQUAL "-")
      set(_sysroot "")
    endif()
    set(_where ${_prefix})
    if(DEFINED DEB AND NOT _sysroot)
      set(_where /usr)  # where the package puts it
    endif()
    pkg_config_of(_flags "${_sysroot}" --cflags --libs)
    set(_expected "-I${_where}/${INCLUDEDIR} -L${_where}/${LIBDIR} -lreportlink")
    if(NOT _flags STREQUAL _expected)
      fail("reportlink.pc (PKG_CONFIG_SYSROOT_DIR '${_sysroot}'): pkg-config --cflags --libs gives '${_flags}', "
           "not '${_expected}'")
    endif()
    set(_pc_flags "${_flags}")
  endforeach()
  pkg_config_of(_pc_version "" --modversion)
  if(NOT _pc_version STREQUAL VERSION)
    fail("reportlink.pc gives the version '${_pc_version}', not ${VERSION}")
  endif()
endif()
set(_config_version ${_prefix}/${LIBDIR}/cmake/ReportLink/ReportLinkConfigVersion.cmake)
if(EXISTS ${_config_version})
  file(STRINGS ${_config_version} _line REGEX "^set\\(PACKAGE_VERSION ")
  if(NOT _line STREQUAL "set(PACKAGE_VERSION \"${VERSION}\")")
    fail("the CMake package ReportLink has the version '${_line}', not ${VERSION}")
  endif()
endif()

# The README's example is the program scripts/lib/check-consumer builds.
set(_readme ${_prefix}/share/doc/libreportlink-dev/README)
set(_example "")
if(EXISTS ${_readme})
  file(READ ${_readme} _text)
  set(_fence "\n```c++\n")
  string(FIND "${_text}" "${_fence}" _start REVERSE)
  if(_start GREATER_EQUAL 0)
    string(LENGTH "${_fence}" _length)
    math(EXPR _start "${_start} + ${_length}")
    string(SUBSTRING "${_text}" ${_start} -1 _example)
    string(REGEX REPLACE "```\n$" "" _example "${_example}")
  endif()
  file(READ ${_source_dir}/dist/consumer/example.cc _example_source)
  if(NOT _example STREQUAL _example_source)
    fail("the README does not end with the example program dist/consumer/example.cc")
    set(_example "")
  endif()
  if(NOT _text MATCHES "find_package\\(ReportLink ${VERSION} REQUIRED\\)")
    fail("the README does not ask for the CMake package of version ${VERSION}")
  endif()
endif()
# The example compiles with the flags of reportlink.pc (the last ones, for
# the unpacked files); with the whole installation it links and runs below.
if(_example AND DEFINED _pc_flags)
  file(WRITE ${ROOT}-example.cc "${_example}")
  separate_arguments(_compile_flags UNIX_COMMAND "${_pc_flags}")
  list(FILTER _compile_flags INCLUDE REGEX "^-I")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only ${_compile_flags}
                          ${ROOT}-example.cc
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    fail("the README's example does not compile with the flags of reportlink.pc: ${_output}")
  endif()
  file(REMOVE ${ROOT}-example.cc)
endif()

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
  # The README's example, built with the flags of reportlink.pc alone: with
  # no touchpad it says so and ends with its status 1.
  if(_example AND DEFINED _pc_flags)
    file(WRITE ${_consumer_dir}/example.cc "${_example}")
    separate_arguments(_link_flags UNIX_COMMAND "${_pc_flags}")
    execute_process(
      COMMAND ${CXX_COMPILER} -std=c++17 ${_flags} example.cc -o example ${_link_flags} -Wl,-rpath,${_prefix}/${LIBDIR}
      WORKING_DIRECTORY ${_consumer_dir} RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
      fail("the README's example cannot be built with pkg-config --cflags --libs reportlink: ${_output}")
    else()
      execute_process(COMMAND ${CMAKE_COMMAND} -E env REPORTLINK_HIDRAW_DIR=${_consumer_dir}/nodes
                              ${_consumer_dir}/example
                      RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _error TIMEOUT 60)
      if(NOT _result EQUAL 1 OR NOT _output STREQUAL "" OR NOT _error STREQUAL "example: no touchpad FEED:E000\n")
        fail("the README's example without a touchpad ended with ${_result}: '${_output}' '${_error}'")
      endif()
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
check_program(gleam-package 72 "^gleam-package: the command line holds an argument this program does not take\n" /unknown)
check_program(gleam-inspect 0 "Usage: gleam-inspect FILE\\.hex" --help)
check_program(touchpad-sim 0 "usage: touchpad-sim MOUNTDIR" --help)
check_program(touchpad-show 0 "usage: touchpad-show STATEFILE" --help)

# touchpad-sim's EXAMPLE, as its installed page renders it, runs against
# the installed programs and sample image and updates the emulated touchpad
# without a question (its standard input is empty). Its /tmp and the
# installation prefix become this check's folders; the state folder and
# the power status are this check's own (an empty folder: a desktop). For
# the touchpad-sim package, the three packages the example needs are
# unpacked together, as apt would install them.
set(_example_prefix "")
set(_example_library_path "")
if(DEFINED INSTALL_FROM)
  set(_example_prefix ${_prefix})
elseif(_package STREQUAL "touchpad-sim" AND DEFINED GLEAM_DEB AND DEFINED LIBRARY_DEB)
  file(REMOVE_RECURSE ${ROOT}-together)
  foreach(_deb IN ITEMS ${DEB} ${GLEAM_DEB} ${LIBRARY_DEB})
    execute_process(COMMAND dpkg-deb -x ${_deb} ${ROOT}-together RESULT_VARIABLE _result ERROR_VARIABLE _error)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -x ${_deb} failed: ${_error}")
    endif()
  endforeach()
  set(_example_prefix ${ROOT}-together/usr)
  # The programs have no RPATH (a system folder).
  set(_example_library_path ${_example_prefix}/${LIBDIR})
endif()
if(_example_prefix AND "touchpad-sim" IN_LIST _rendered_pages)
  string(REGEX MATCH "\nEXAMPLE\n(.*)" _example "${_rendered_touchpad-sim}")
  string(REGEX REPLACE "\n[A-Z][A-Z ]*\n.*$" "" _example "${CMAKE_MATCH_1}")
  # The paragraphs are indented by 7 columns; the commands, a block of
  # their own, by more.
  # (A semicolon of a command is kept from CMake's list separator.)
  string(REPLACE ";" "<semicolon>" _example "${_example}")
  string(REGEX MATCHALL "\n        +[^\n]+" _commands "\n${_example}")
  set(_script "")
  foreach(_command IN LISTS _commands)
    string(REGEX REPLACE "^\n +" "" _command "${_command}")
    string(APPEND _script "${_command}\n")
  endforeach()
  string(REPLACE "<semicolon>" ";" _script "${_script}")
  set(_work ${ROOT}-example)
  if(NOT _script MATCHES "touchpad-sim " OR NOT _script MATCHES "gleam " OR NOT _script MATCHES "touchpad-show "
     OR NOT _script MATCHES "${INSTALL_PREFIX}/" OR NOT _script MATCHES "/tmp/")
    fail("touchpad-sim(1) has no EXAMPLE that runs touchpad-sim, gleam on an installed image and touchpad-show:\n${_script}")
  elseif(NOT EXISTS /dev/fuse)
    message(STATUS "touchpad-sim(1)'s EXAMPLE not run: no /dev/fuse here")
  else()
    file(REMOVE_RECURSE ${_work})
    file(MAKE_DIRECTORY ${_work}/tmp ${_work}/run ${_work}/state ${_work}/power)
    # Through markers, so that neither replacement meets the other's path.
    string(REPLACE "${INSTALL_PREFIX}/" "<prefix>/" _script "${_script}")
    string(REPLACE "/tmp/" "<tmp>/" _script "${_script}")
    string(REPLACE "<prefix>/" "${_example_prefix}/" _script "${_script}")
    string(REPLACE "<tmp>/" "${_work}/tmp/" _script "${_script}")
    file(WRITE ${_work}/example.sh "${_script}")
    set(_loader --unset=LD_LIBRARY_PATH)
    if(_example_library_path)
      set(_loader LD_LIBRARY_PATH=${_example_library_path})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_loader} "PATH=${_example_prefix}/${BINDIR}:$ENV{PATH}"
                            GLEAM_STATE_DIR=${_work}/state GLEAM_POWER_SUPPLY_DIR=${_work}/power
                            sh -e ${_work}/example.sh
                    WORKING_DIRECTORY ${_work}/run INPUT_FILE /dev/null TIMEOUT 120
                    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _errors)
    # A mount left behind by a run that did not end.
    file(READ /proc/mounts _mounts)
    string(FIND "${_mounts}" " ${_work}/tmp/" _mounted)
    if(NOT _mounted EQUAL -1)
      execute_process(COMMAND fusermount3 -u -z ${_work}/tmp/pad OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(_errors MATCHES "Operation not permitted|/dev/fuse: Permission denied|fuse: device not found")
      message(STATUS "touchpad-sim(1)'s EXAMPLE not run: no right to mount here:\n${_errors}")
    elseif(NOT _result STREQUAL "0"
           OR NOT _output MATCHES "Firmware was successfully updated to version: 05\\.03"
           OR NOT _output MATCHES "firmware ID in RAM \\(0xC2C0\\): +05\\.03")
      fail("touchpad-sim(1)'s EXAMPLE failed (${_result}):\n${_script}\n${_output}${_errors}")
    else()
      message(STATUS "touchpad-sim(1)'s EXAMPLE ran:\n${_script}")
    endif()
    file(REMOVE_RECURSE ${_work})
  endif()
endif()
if(DEFINED GLEAM_DEB)
  file(REMOVE_RECURSE ${ROOT}-together)
endif()

if(_failures)
  string(REPLACE ";" "\n  " _text "${_failures}")
  message(FATAL_ERROR "the installation is not as expected:\n  ${_text}")
endif()
message(STATUS "installation complete")
