# gleam_test(NAME SOURCES a_test.cc ... LIBS lib ...)
# One CTest entry per test executable: under Wine every process start costs a
# second or more, so tests are not discovered one by one.
function(gleam_test name)
  if(NOT GLEAM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gtest)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
