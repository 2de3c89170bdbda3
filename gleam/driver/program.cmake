# The Gleam executable: "gleam" on Linux, "Gleam.exe" on Windows, with the
# program's version in its version resource on Windows.
add_executable(gleam ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_link_libraries(gleam PRIVATE gleam_driver)
if(WIN32)
  set_target_properties(gleam PROPERTIES OUTPUT_NAME Gleam)
endif()
include(${CMAKE_SOURCE_DIR}/cmake/GleamVersionResource.cmake)
gleam_version_resource(TARGET gleam VERSION ${GLEAM_VERSION}
                       DESCRIPTION "Touchpad firmware update" ORIGINAL_FILENAME "Gleam.exe")
