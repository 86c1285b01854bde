# kelto_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>])
# Builds a GoogleTest executable and registers its tests with CTest.
function(kelto_add_test name)
  if(NOT KELTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kelto_test_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${T_ENV}" TIMEOUT 300)
endfunction()

# kelto_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# Builds a libFuzzer target when KELTO_BUILD_FUZZ is on (clang only).
function(kelto_add_fuzzer name)
  if(NOT KELTO_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELTO_FUZZERS ${name})
endfunction()
