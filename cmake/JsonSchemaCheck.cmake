# gleam_json_schema_test(NAME <name> SCHEMA <file> DIRECTORY <folder>
#                        [FIXTURES_REQUIRED <fixture>...])
#
# A CTest test that checks every *.json file of DIRECTORY (not of its
# subfolders) against the JSON Schema SCHEMA with scripts/lib/check-json-schema
# (draft 2020-12, formats checked), run by the host's /usr/bin/python3. The
# folder is read when the test runs, so the tests that write the files come
# first: name their fixture (FIXTURES_SETUP) in FIXTURES_REQUIRED. The test
# fails when any file does not match, when the folder holds no *.json at all
# (the tests that should have written them wrote nothing), and when the
# checker cannot run. Relative SCHEMA and DIRECTORY are taken from the
# calling folder's source and build folder respectively. It runs on the host
# in the Windows builds too, whose programs run under Wine and write into
# the host's folders.
#
# The same file run with cmake -P is the test's command:
#   cmake -DCHECKER=<check-json-schema> -DPYTHON=<python3> -DSCHEMA=<file>
#         -DDIRECTORY=<folder> -P JsonSchemaCheck.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  # Each fault on a line of its own, as is (FATAL_ERROR would reflow it).
  macro(_gleam_json_schema_fail text)
    message(NOTICE "${text}")
    message(FATAL_ERROR "the JSON schema check failed")
  endmacro()
  foreach(_var CHECKER PYTHON SCHEMA DIRECTORY)
    if(NOT DEFINED ${_var})
      _gleam_json_schema_fail("JsonSchemaCheck.cmake needs -D${_var}=...")
    endif()
  endforeach()
  if(NOT EXISTS "${PYTHON}")
    _gleam_json_schema_fail("no ${PYTHON} to run ${CHECKER} with (Debian: python3, python3-jsonschema)")
  endif()
  if(NOT IS_DIRECTORY "${DIRECTORY}")
    _gleam_json_schema_fail("${DIRECTORY} does not exist: no JSON files were written there")
  endif()
  file(GLOB _documents LIST_DIRECTORIES false "${DIRECTORY}/*.json")
  if(NOT _documents)
    _gleam_json_schema_fail("${DIRECTORY} holds no *.json file to check against ${SCHEMA}")
  endif()
  list(SORT _documents)
  execute_process(COMMAND "${PYTHON}" -I "${CHECKER}" "${SCHEMA}" ${_documents}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  if(NOT _result EQUAL 0)
    _gleam_json_schema_fail("check-json-schema failed (${_result}):\n${_output}")
  endif()
  message(NOTICE "${_output}")
  return()
endif()

include_guard(GLOBAL)

function(gleam_json_schema_test)
  if(NOT GLEAM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(J "" "NAME;SCHEMA;DIRECTORY" "FIXTURES_REQUIRED" ${ARGN})
  foreach(_arg NAME SCHEMA DIRECTORY)
    if(NOT J_${_arg})
      message(FATAL_ERROR "gleam_json_schema_test: ${_arg} is missing")
    endif()
  endforeach()
  if(J_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gleam_json_schema_test(${J_NAME}): unknown arguments ${J_UNPARSED_ARGUMENTS}")
  endif()
  cmake_path(ABSOLUTE_PATH J_SCHEMA BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  cmake_path(ABSOLUTE_PATH J_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT EXISTS ${J_SCHEMA})
    message(FATAL_ERROR "gleam_json_schema_test(${J_NAME}): no schema ${J_SCHEMA}")
  endif()
  # The function's own file, wherever the function is called from.
  set(_checker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/lib/check-json-schema)
  cmake_path(NORMAL_PATH _checker)
  add_test(NAME ${J_NAME}
           COMMAND ${CMAKE_COMMAND} -DCHECKER=${_checker} -DPYTHON=/usr/bin/python3
                   -DSCHEMA=${J_SCHEMA} -DDIRECTORY=${J_DIRECTORY} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
  set_tests_properties(${J_NAME} PROPERTIES TIMEOUT 300)
  if(J_FIXTURES_REQUIRED)
    set_tests_properties(${J_NAME} PROPERTIES FIXTURES_REQUIRED "${J_FIXTURES_REQUIRED}")
  endif()
endfunction()
