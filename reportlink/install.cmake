# What other programs need to build against ReportLink: a pkg-config file
# and a CMake package, both relocatable (they find the headers and the
# library relative to where they are installed), in the development files'
# component. The library and its headers themselves are installed by dist/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_reportlink_dev COMPONENT libreportlink-dev)
set(_reportlink_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ReportLink)

# The export set records where the library is installed, so the rule names
# every file of it with its component: the versioned library (the DLL on
# Windows) for the run-time package, the development link
# libreportlink.so (the import library on Windows) for the development
# files. dist/ installs the same library files to the same folders too.
install(TARGETS reportlink EXPORT ReportLinkTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libreportlink1
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libreportlink1 NAMELINK_COMPONENT libreportlink-dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} ${_reportlink_dev}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ReportLinkTargets NAMESPACE ReportLink:: DESTINATION ${_reportlink_cmake_dir} ${_reportlink_dev})
configure_package_config_file(ReportLinkConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/ReportLinkConfig.cmake
                              INSTALL_DESTINATION ${_reportlink_cmake_dir})
# 1.x programs keep working with any later 1.y (the SONAME is libreportlink.so.1).
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ReportLinkConfigVersion.cmake
                                 VERSION ${REPORTLINK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ReportLinkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ReportLinkConfigVersion.cmake
        DESTINATION ${_reportlink_cmake_dir} ${_reportlink_dev})

# reportlink.pc finds the prefix from its own folder (${pcfiledir}), so the
# files work wherever the tree is unpacked. Absolute install folders cannot
# move; they are written as they are.
set(REPORTLINK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(REPORTLINK_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
set(REPORTLINK_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  # The way up from <prefix>/<libdir>/pkgconfig, whatever the prefix.
  file(RELATIVE_PATH _up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(REPORTLINK_PC_PREFIX "\${pcfiledir}/${_up}")
  set(REPORTLINK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(REPORTLINK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
endif()
if(WIN32)
  set(REPORTLINK_LINK_NAME ReportLink)
else()
  set(REPORTLINK_LINK_NAME reportlink)
endif()
configure_file(reportlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/reportlink.pc @ONLY NEWLINE_STYLE UNIX)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/reportlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        ${_reportlink_dev})
