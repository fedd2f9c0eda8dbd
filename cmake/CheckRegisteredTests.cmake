# Fails when a test program holds a test that ctest does not run. ctest learns the tests
# by scanning the sources (gtest_add_tests, which gives each test its labels), and a TEST
# line the scan misses (wrapped over two lines, or made by a macro) would never run and
# never be missed; the program itself lists every test it has.
#   cmake -DPROGRAM=<test program> -DREGISTERED=<file, one ctest name a line> -P <this>
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result})")
endif()
file(STRINGS "${REGISTERED}" registered)
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(missing "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(test "${suite}.${CMAKE_MATCH_1}")
    # A parameterised test runs under the name "*/Suite.Test/*" for all its instances.
    string(REGEX REPLACE "^[^./]+/([^./]+\\.[^/]+)/.*$" "*/\\1/*" name "${test}")
    math(EXPR count "${count} + 1")
    if(NOT name IN_LIST registered)
      string(APPEND missing "\n  ${test}")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no tests")
endif()
if(missing)
  message(FATAL_ERROR "${PROGRAM}: tests ctest does not run (give each TEST its own line):${missing}")
endif()
message(STATUS "${count} tests of ${PROGRAM}, all run by ctest")
