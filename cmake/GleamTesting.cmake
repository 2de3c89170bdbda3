# The tests that run the real programs take the program's single-instance
# lock, a name in the abstract socket namespace of the network namespace.
# Where each test can have a network namespace of its own (Linux, as root,
# with unshare), every such test runs in one and they run side by side;
# elsewhere they share one lock and CTest runs them one at a time
# (RESOURCE_LOCK gleam_single_instance). AUTO decides at configure time: a
# tree configured as root is tested as root.
set(GLEAM_TEST_OWN_NETNS "AUTO" CACHE STRING
    "Run each test of the real programs in a network namespace of its own: AUTO (as root on Linux), ON or OFF")
set_property(CACHE GLEAM_TEST_OWN_NETNS PROPERTY STRINGS AUTO ON OFF)
set(GLEAM_INSTANCE_LAUNCHER "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND NOT GLEAM_TEST_OWN_NETNS STREQUAL "OFF")
  find_program(GLEAM_UNSHARE unshare)
  set(_own_netns OFF)
  if(GLEAM_UNSHARE)
    execute_process(COMMAND ${GLEAM_UNSHARE} -n true RESULT_VARIABLE _unshare_result OUTPUT_QUIET ERROR_QUIET)
    if(_unshare_result EQUAL 0)
      set(_own_netns ON)
    endif()
  endif()
  if(_own_netns)
    set(GLEAM_INSTANCE_LAUNCHER ${GLEAM_UNSHARE} -n)
  elseif(GLEAM_TEST_OWN_NETNS STREQUAL "ON")
    message(FATAL_ERROR "GLEAM_TEST_OWN_NETNS=ON, but 'unshare -n' does not work here (it needs root)")
  endif()
endif()

# gleam_instance_tests(TEST...): tests that run a real program (their
# commands start with ${GLEAM_INSTANCE_LAUNCHER}) and so take the
# single-instance lock: one at a time unless each has a namespace of its own.
function(gleam_instance_tests)
  if(NOT GLEAM_INSTANCE_LAUNCHER)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK gleam_single_instance)
  endif()
endfunction()

# GoogleTest's header is the longest part of parsing a test's source, and
# every test source includes it: one build of it, precompiled, serves every
# test target of the build (REUSE_FROM; it holds gtest.h alone, so a test
# sees nothing its own includes would not give it). The owner is a test-like
# executable, so that its compile flags (-fPIE, the build type's, the
# sanitizers') are the ones the test targets compile with, as a
# precompiled header requires.
#
# GCC before 13 keeps no "#pragma GCC diagnostic" in a precompiled header.
# libstdc++ 12 turns off three warnings with such pragmas around its
# character traits, whose memcpy calls they would flag, wrongly, in code
# that builds strings from strings: the sources that take the header turn
# them off instead (_GLEAM_TEST_PCH_OPTIONS), as the header itself would.
option(GLEAM_TEST_PCH "Precompile GoogleTest's header once for all test targets" ON)
set(_GLEAM_TEST_PCH_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(_GLEAM_TEST_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(GLEAM_BUILD_TESTS AND GLEAM_TEST_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-pch/test_pch.cc
       CONTENT "// The owner of the test targets' precompiled GoogleTest header.\n")
  add_executable(gleam_test_pch ${CMAKE_BINARY_DIR}/test-pch/test_pch.cc)
  target_link_libraries(gleam_test_pch PRIVATE GTest::gtest_main GTest::gtest)
  target_precompile_headers(gleam_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
  target_compile_options(gleam_test_pch PRIVATE ${_GLEAM_TEST_PCH_OPTIONS})
endif()

# Called at the end of the test target's folder, once every source is there:
# the sources that include GoogleTest get the precompiled header in place of
# that include; the others (helpers, product sources a test compiles itself)
# compile as they are.
function(_gleam_test_pch_sources target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_source IN LISTS _sources)
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    set(_gtest "")
    if(_path MATCHES "\\.(cc|cpp|cxx)$" AND EXISTS ${_path})
      file(STRINGS ${_path} _gtest REGEX "^[ \t]*#[ \t]*include[ \t]*<gtest/gtest\\.h>" LIMIT_COUNT 1)
    endif()
    if(NOT _gtest)
      set_source_files_properties(${_source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    elseif(_GLEAM_TEST_PCH_OPTIONS)
      set_property(SOURCE ${_source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                   ${_GLEAM_TEST_PCH_OPTIONS})
    endif()
  endforeach()
endfunction()

# gleam_test(NAME [CASES] [WINE_CASES] [INSTANCE] SOURCES a_test.cc ... LIBS lib ...)
# One CTest entry per test executable: under Wine every process start costs a
# second or more, so tests are not discovered one by one. CASES (the
# black-box tests, which run in real time) makes every TEST and TEST_F of
# the sources a CTest test of its own, NAME.Suite.Case, on Linux (and under
# Wine too with WINE_CASES, for tests that wait in real time for long); the
# cases are read from the sources, which configure again when they change.
# INSTANCE: the test runs the real program (see gleam_instance_tests).
# ${NAME}_TESTS (in the caller's scope) lists the CTest tests made.
function(gleam_test name)
  if(NOT GLEAM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CASES;WINE_CASES;INSTANCE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  if(TARGET gleam_test_pch)
    target_precompile_headers(${name} REUSE_FROM gleam_test_pch)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _gleam_test_pch_sources [[${name}]])")
  endif()
  # The target's name runs it (under the cross build's emulator); a
  # launcher runs its file.
  set(_command ${name})
  if(T_INSTANCE AND GLEAM_INSTANCE_LAUNCHER)
    set(_command ${GLEAM_INSTANCE_LAUNCHER} $<TARGET_FILE:${name}>)
  endif()
  set(_tests "")
  if(T_CASES AND (NOT WIN32 OR T_WINE_CASES))
    foreach(_source IN LISTS T_SOURCES)
      get_filename_component(_path ${_source} ABSOLUTE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
      file(STRINGS ${_path} _lines REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\(")
      foreach(_line IN LISTS _lines)
        if(NOT _line MATCHES "^[ \t]*TEST(_F|_P)?[ \t]*\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)[ \t]*\\)")
          message(FATAL_ERROR "${_path}: cannot read the case of '${_line}'")
        endif()
        set(_case ${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
        # A parameterised case is one test with all its instances
        # (PREFIX/Suite.Case/N).
        set(_filter ${_case})
        if(CMAKE_MATCH_1 STREQUAL "_P")
          set(_filter "*/${_case}/*")
        endif()
        add_test(NAME ${name}.${_case} COMMAND ${_command} --gtest_filter=${_filter})
        list(APPEND _tests ${name}.${_case})
      endforeach()
    endforeach()
    if(NOT _tests)
      message(FATAL_ERROR "gleam_test(${name} CASES): no TEST or TEST_F in its sources")
    endif()
    # A filter that selects nothing passes in GoogleTest: here it fails. A
    # case that skips (no FUSE here) shows as skipped.
    # They run in real time, so they start before the quick tests (a first
    # run has no timings of earlier runs to order by).
    set_tests_properties(${_tests} PROPERTIES
      COST 10
      FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from 0 test suites ran"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test,")
  else()
    add_test(NAME ${name} COMMAND ${_command})
    set(_tests ${name})
  endif()
  set_tests_properties(${_tests} PROPERTIES TIMEOUT 600)
  if(T_INSTANCE)
    gleam_instance_tests(${_tests})
  endif()
  set(${name}_TESTS ${_tests} PARENT_SCOPE)
endfunction()
