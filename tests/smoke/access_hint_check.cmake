# Runs gleam where the only hidraw nodes refuse to be opened (as the user
# nobody when the tests run as root) and checks that the program, not the
# library, explains it: the usual transcript on standard output, and the
# hint once on standard error although all forty searches were refused.
# -DPROGRAM=<gleam> -DIMAGE=<firmware.hex> -DWORK=<folder>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/nodes" "${WORK}/state" "${WORK}/no-power-supply")
file(COPY "${IMAGE}" DESTINATION "${WORK}")
get_filename_component(image "${IMAGE}" NAME)
foreach(node hidraw0 hidraw3)
  file(WRITE "${WORK}/nodes/${node}" "")
  file(CHMOD "${WORK}/nodes/${node}" PERMISSIONS OWNER_READ OWNER_WRITE)
endforeach()
set(run "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  # Root opens any node: run as nobody, who may use the folders.
  file(CHMOD_RECURSE "${WORK}/state" "${WORK}/no-power-supply" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  file(CHMOD "${WORK}" "${WORK}/nodes" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  file(CHMOD "${WORK}/${image}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(run setpriv --reuid=65534 --regid=65534 --clear-groups)
  # The build folder must be open to nobody (it is not under a private home).
  execute_process(COMMAND ${run} ${PROGRAM} /? RESULT_VARIABLE probe OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null
                  TIMEOUT 60)
  if(NOT probe EQUAL 0)
    message(STATUS "gleam_access_hint skipped: the user nobody cannot run ${PROGRAM}")
    return()
  endif()
endif()
execute_process(
  COMMAND ${run} ${CMAKE_COMMAND} -E env REPORTLINK_HIDRAW_DIR=${WORK}/nodes GLEAM_STATE_DIR=${WORK}/state
          GLEAM_POWER_SUPPLY_DIR=${WORK}/no-power-supply ${PROGRAM} /s ${image}
  WORKING_DIRECTORY "${WORK}" INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 200)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}, expected 0\n${out}\n${err}")
endif()
if(NOT out MATCHES "\nERROR unable to connect to device - device not present in Device Manager\n")
  message(FATAL_ERROR "no connect failure on standard output:\n${out}")
endif()
if(out MATCHES "permission denied")
  message(FATAL_ERROR "the hint reached standard output:\n${out}")
endif()
string(REGEX REPLACE "([][+.*()^$?\\\\|])" "\\\\\\1" nodes "${WORK}/nodes")
set(hint "^gleam: permission denied on ${nodes}/hidraw0: install the udev rule /[^ ]*/70-gleam\\.rules \\(access for the user "
         "at the local seat, through uaccess, and for members of the plugdev group, e\\.g\\. over SSH\\), or run as root\n$")
string(CONCAT hint ${hint})
if(NOT err MATCHES "${hint}")
  message(FATAL_ERROR "standard error is not the hint, once:\n${err}")
endif()
message(STATUS "hint given once on standard error:\n${err}")
file(REMOVE_RECURSE "${WORK}")
