# Builds the Debian packages of a build, split as Debian splits them:
#
#   gleam              the programs gleam, gleam-package and gleam-inspect,
#                      the plug-in authors' header, the udev rule and its
#                      probe gleam-hid-probe, the pages
#   libreportlink1     the shared library libreportlink.so.1
#   libreportlink-dev  its headers, the .so link, pkg-config and CMake files,
#                      its page reportlink(3) and README
#   touchpad-sim       the emulated touchpad (the only one that needs FUSE),
#                      touchpad-show and the sample firmware images
#
#   cmake -DLAYOUT=<build>/dist/install_layout.cmake -DBUILD_DIR=<build>
#         -DINSTALL_PREFIX=/usr -DSTRIP=strip -DOUT=<folder> -P make_packages.cmake
#
# Each package is the install component of its name, installed with DESTDIR,
# then treated as debhelper would: binaries stripped, pages and changelog
# compressed with gzip -9n, the copyright file added, modes set, md5sums,
# dependencies from dpkg-shlibdeps. The library's package registers it with
# an ldconfig trigger; only gleam, which ships the udev rule, has maintainer
# scripts (they reload udev).
cmake_minimum_required(VERSION 3.25)
foreach(_var LAYOUT BUILD_DIR INSTALL_PREFIX STRIP OUT)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "make_packages.cmake needs -D${_var}=...")
  endif()
endforeach()
include(${LAYOUT})
set(_here ${CMAKE_CURRENT_LIST_DIR})
if(NOT INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the Debian packages install under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(the release preset does), not ${INSTALL_PREFIX}")
endif()
if(NOT MAN_PAGES)
  message(FATAL_ERROR "the packages carry the man pages: configure with -DGLEAM_MAN_PAGES=ON (needs scdoc)")
endif()
foreach(_program dpkg dpkg-deb dpkg-shlibdeps gzip date)
  find_program(_found_${_program} ${_program})
  if(NOT _found_${_program})
    message(FATAL_ERROR "${_program} is needed to build the Debian packages")
  endif()
endforeach()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(DEB_VERSION "${VERSION}-${DEBIAN_REVISION}")

# --- What each package is ----------------------------------------------------

set(_packages gleam libreportlink1 libreportlink-dev touchpad-sim)

set(_section_gleam utils)
set(_multiarch_gleam foreign)
set(_depends_gleam "")
set(_suggests_gleam "zenity | kdialog")
set(_synopsis_gleam "firmware updater for HID touchpads")
set(_description_gleam
  "Gleam updates the firmware of HID touchpads reached over USB or I2C-HID,"
  "keeping the touchpad's factory configuration, through 531-byte HID"
  "feature reports."
  "."
  "This package holds the program gleam, its update-package variant"
  "gleam-package, the image inspector gleam-inspect, the header for authors"
  "of firmware plug-ins and a udev rule that gives the touchpads'"
  "firmware-update interfaces (found by a probe of each interface's report"
  "descriptor) to the user at the seat and to the group plugdev, so that"
  "updates run without root. The JSON Schema of the run report, which the"
  "programs write on request (GLEAM_REPORT), is in /usr/share/gleam.")

set(_section_libreportlink1 libs)
set(_multiarch_libreportlink1 same)
set(_depends_libreportlink1 "")
set(_synopsis_libreportlink1 "device-link library for HID touchpads")
set(_description_libreportlink1
  "ReportLink finds a touchpad's vendor-defined HID collection by vendor and"
  "product ID among the hidraw nodes and exchanges 531-byte feature reports"
  "with it. It can record every exchange to a file for a later replay."
  "."
  "This package holds the shared library.")

set(_section_libreportlink-dev libdevel)
set(_multiarch_libreportlink-dev same)
set(_depends_libreportlink-dev "libreportlink1 (= ${DEB_VERSION})")
set(_synopsis_libreportlink-dev "device-link library for HID touchpads - development files")
set(_description_libreportlink-dev
  "ReportLink finds a touchpad's vendor-defined HID collection by vendor and"
  "product ID among the hidraw nodes and exchanges 531-byte feature reports"
  "with it."
  "."
  "This package holds the headers, the link to the shared library and the"
  "pkg-config and CMake files for building programs against it, the manual"
  "page reportlink(3) and a README with an example program.")

set(_section_touchpad-sim devel)
set(_multiarch_touchpad-sim foreign)
# The mount is made through fusermount3.
set(_depends_touchpad-sim "fuse3")
set(_synopsis_touchpad-sim "emulated HID touchpad served over FUSE")
set(_description_touchpad-sim
  "touchpad-sim serves an emulated touchpad with its bootloader, and optional"
  "decoy devices, as hidraw nodes over FUSE, so that gleam and other programs"
  "can update and inspect a touchpad without hardware. Faults can be"
  "injected, and a session recorded by the ReportLink library can be served"
  "back exchange by exchange."
  "."
  "This package also holds touchpad-show, which shows what an emulated"
  "touchpad holds, and sample firmware images in /usr/share/touchpad-sim"
  "for trying an update on it.")

# Programs that link the library depend on the package of this version or a
# later one (which keeps its interface: same SONAME).
set(_shlibs_line "libreportlink ${REPORTLINK_SOVERSION} libreportlink1 (>= ${VERSION})")

# --- Staging -----------------------------------------------------------------

if(NOT IS_ABSOLUTE "${OUT}" OR OUT MATCHES "^/[^/]*/?$")
  message(FATAL_ERROR "OUT must be a folder of its own, not '${OUT}'")
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(install_component component destdir)
  file(REMOVE_RECURSE ${destdir})
  file(MAKE_DIRECTORY ${destdir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
                          ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "installing the component ${component} failed:\n${_output}")
  endif()
endfunction()

# Every installed file belongs to one package: one installed without a
# component would be in none.
install_component(Unspecified ${OUT}/stage/Unspecified)
file(GLOB_RECURSE _orphans LIST_DIRECTORIES false RELATIVE ${OUT}/stage/Unspecified ${OUT}/stage/Unspecified/*)
if(_orphans)
  string(REPLACE ";" "\n  " _orphans "${_orphans}")
  message(FATAL_ERROR "installed by no package (an install rule without COMPONENT):\n  ${_orphans}")
endif()
file(REMOVE_RECURSE ${OUT}/stage/Unspecified)

configure_file(${_here}/changelog.in ${OUT}/changelog.Debian @ONLY NEWLINE_STYLE UNIX)
# The packages' file times: the changelog's date, so that a rebuild gives
# the same packages.
file(STRINGS ${OUT}/changelog.Debian _trailer REGEX "^ -- ")
string(REGEX REPLACE "^.*>  " "" _date "${_trailer}")
execute_process(COMMAND date -u -d "${_date}" +%s OUTPUT_VARIABLE SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

function(gzip_file path)
  execute_process(COMMAND gzip -9nf ${path} RESULT_VARIABLE _result ERROR_VARIABLE _error)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "gzip ${path} failed: ${_error}")
  endif()
endfunction()

function(is_elf path out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT IS_SYMLINK ${path})
    file(READ ${path} _magic LIMIT 4 HEX)
    if(_magic STREQUAL "7f454c46")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

foreach(_package IN LISTS _packages)
  set(_root ${OUT}/stage/${_package})
  install_component(${_package} ${_root})
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${_root} ${_root}/*)
  if(NOT _files)
    message(FATAL_ERROR "the component ${_package} installs nothing")
  endif()
  foreach(_file IN LISTS _files)
    if(NOT _file MATCHES "^usr/")
      message(FATAL_ERROR "${_package} installs outside /usr: /${_file}")
    endif()
  endforeach()

  # Binaries lose their symbols and the sections that only the build uses,
  # as dh_strip does.
  set(_elf_files "")
  foreach(_file IN LISTS _files)
    is_elf(${_root}/${_file} _elf)
    if(_elf)
      list(APPEND _elf_files ${_root}/${_file})
      if(_file MATCHES "\\.so(\\.[0-9]+)*$")
        set(_strip_args --strip-unneeded)
      else()
        set(_strip_args "")
      endif()
      execute_process(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${_strip_args}
                              ${_root}/${_file}
                      RESULT_VARIABLE _result ERROR_VARIABLE _error)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR "strip ${_file} failed: ${_error}")
      endif()
    endif()
  endforeach()
  set(_elf_files_${_package} ${_elf_files})

  # Pages compressed; the licence and the changelog in the package's doc folder.
  foreach(_file IN LISTS _files)
    if(_file MATCHES "^usr/share/man/" AND NOT _file MATCHES "\\.gz$" AND NOT IS_SYMLINK ${_root}/${_file})
      gzip_file(${_root}/${_file})
    endif()
  endforeach()
  set(_doc ${_root}/usr/share/doc/${_package})
  file(MAKE_DIRECTORY ${_doc})
  file(COPY_FILE ${_here}/copyright ${_doc}/copyright)
  file(COPY_FILE ${OUT}/changelog.Debian ${_doc}/changelog.Debian)
  gzip_file(${_doc}/changelog.Debian)

  # Modes as in every package: folders and programs (those of the programs'
  # folder and the udev rule's probe) 0755, the rest 0644.
  file(GLOB_RECURSE _dirs LIST_DIRECTORIES true ${_root}/*)
  foreach(_path IN LISTS _dirs)
    string(FIND "${_path}" "${_root}/usr/bin/" _in_bin)
    string(FIND "${_path}" "${_root}/usr/${HID_PROBE_DIR}/" _in_probe_dir)
    if(IS_SYMLINK ${_path})
    elseif(IS_DIRECTORY ${_path} OR _in_bin EQUAL 0 OR _in_probe_dir EQUAL 0)
      file(CHMOD ${_path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD ${_path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(CHMOD ${_root} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()

# --- Control archives and the packages ---------------------------------------

# dpkg-shlibdeps runs where a debian/control exists; the shlibs.local says
# which package has the library that is not installed on this machine.
set(_work ${OUT}/shlibdeps)
file(MAKE_DIRECTORY ${_work}/debian)
file(WRITE ${_work}/debian/control "")
file(WRITE ${_work}/debian/shlibs.local "${_shlibs_line}\n")
set(_library_dir ${OUT}/stage/libreportlink1${INSTALL_PREFIX}/${LIBDIR})

set(_debs "")
foreach(_package IN LISTS _packages)
  set(_root ${OUT}/stage/${_package})
  set(_control_dir ${_root}/DEBIAN)
  file(MAKE_DIRECTORY ${_control_dir})

  set(_depends "")
  if(_elf_files_${_package})
    execute_process(COMMAND dpkg-shlibdeps -O -l${_library_dir} -Ldebian/shlibs.local ${_elf_files_${_package}}
                    WORKING_DIRECTORY ${_work}
                    RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _error
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _result EQUAL 0 OR NOT _output MATCHES "^shlibs:Depends=")
      message(FATAL_ERROR "dpkg-shlibdeps failed for ${_package}: ${_error}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=" "" _depends "${_output}")
  endif()
  if(_depends_${_package})
    if(_depends)
      string(APPEND _depends ", ")
    endif()
    string(APPEND _depends "${_depends_${_package}}")
  endif()

  # Installed-Size in KiB, as dpkg-gencontrol counts: each file rounded up,
  # each folder and link one.
  file(GLOB_RECURSE _all LIST_DIRECTORIES true RELATIVE ${_root} ${_root}/*)
  set(_kib 0)
  set(_md5sums "")
  list(SORT _all)
  foreach(_path IN LISTS _all)
    if(_path MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK ${_root}/${_path} OR IS_DIRECTORY ${_root}/${_path})
      math(EXPR _kib "${_kib} + 1")
    else()
      file(SIZE ${_root}/${_path} _size)
      math(EXPR _kib "${_kib} + (${_size} + 1023) / 1024")
      file(MD5 ${_root}/${_path} _md5)
      string(APPEND _md5sums "${_md5}  ${_path}\n")
    endif()
  endforeach()

  set(_control "Package: ${_package}\n")
  if(NOT _package STREQUAL "gleam")
    string(APPEND _control "Source: gleam\n")
  endif()
  string(APPEND _control
    "Version: ${DEB_VERSION}\n"
    "Architecture: ${ARCH}\n"
    "Maintainer: ${PACKAGE_MAINTAINER}\n"
    "Installed-Size: ${_kib}\n")
  if(_depends)
    string(APPEND _control "Depends: ${_depends}\n")
  endif()
  if(_suggests_${_package})
    string(APPEND _control "Suggests: ${_suggests_${_package}}\n")
  endif()
  string(APPEND _control
    "Section: ${_section_${_package}}\n"
    "Priority: optional\n"
    "Multi-Arch: ${_multiarch_${_package}}\n"
    "Description: ${_synopsis_${_package}}\n")
  foreach(_line IN LISTS _description_${_package})
    string(APPEND _control " ${_line}\n")
  endforeach()
  file(WRITE ${_control_dir}/control "${_control}")
  file(WRITE ${_control_dir}/md5sums "${_md5sums}")
  set(_control_files ${_control_dir}/control ${_control_dir}/md5sums)

  if(_package STREQUAL "libreportlink1")
    file(WRITE ${_control_dir}/shlibs "${_shlibs_line}\n")
    file(WRITE ${_control_dir}/triggers "activate-noawait ldconfig\n")
    list(APPEND _control_files ${_control_dir}/shlibs ${_control_dir}/triggers)
  endif()
  file(CHMOD ${_control_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  foreach(_script postinst postrm)
    if(EXISTS ${_here}/${_package}.${_script})
      file(COPY_FILE ${_here}/${_package}.${_script} ${_control_dir}/${_script})
      file(CHMOD ${_control_dir}/${_script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()

  set(_deb ${OUT}/${_package}_${DEB_VERSION}_${ARCH}.deb)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}
                          dpkg-deb --root-owner-group -Zxz --build ${_root} ${_deb}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${_package} failed:\n${_output}")
  endif()
  list(APPEND _debs ${_deb})
endforeach()
string(REPLACE ";" "\n  " _debs "${_debs}")
message(STATUS "Debian packages:\n  ${_debs}")
