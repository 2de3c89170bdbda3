# The Gleam executable: "gleam" on Linux, "Gleam.exe" on Windows, with the
# program's version in its version resource on Windows.
add_executable(gleam ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_link_libraries(gleam PRIVATE gleam_driver)
if(WIN32)
  set_target_properties(gleam PROPERTIES OUTPUT_NAME Gleam)
  target_compile_definitions(gleam PRIVATE GLEAM_PROGRAM_NAME="Gleam.exe")
else()
  target_compile_definitions(gleam PRIVATE GLEAM_PROGRAM_NAME="gleam")
endif()
include(${CMAKE_SOURCE_DIR}/cmake/GleamVersionResource.cmake)
gleam_version_resource(TARGET gleam VERSION ${GLEAM_VERSION}
                       DESCRIPTION "Touchpad firmware update" ORIGINAL_FILENAME "Gleam.exe")

# The update-package variant from the same sources: "gleam-package" on Linux,
# "GleamPackage.exe" on Windows.
add_executable(gleam-package ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_compile_definitions(gleam-package PRIVATE GLEAM_PACKAGE_MODE=1)
target_link_libraries(gleam-package PRIVATE gleam_driver)
if(WIN32)
  set_target_properties(gleam-package PROPERTIES OUTPUT_NAME GleamPackage)
  target_compile_definitions(gleam-package PRIVATE GLEAM_PROGRAM_NAME="GleamPackage.exe")
else()
  target_compile_definitions(gleam-package PRIVATE GLEAM_PROGRAM_NAME="gleam-package")
endif()
gleam_version_resource(TARGET gleam-package VERSION ${GLEAM_VERSION}
                       DESCRIPTION "Touchpad firmware update (update package)" ORIGINAL_FILENAME "GleamPackage.exe")
