# kelto_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [MAIN <target>]
#                [LOCK <resource>])
# Builds a GoogleTest executable and registers its tests with CTest. MAIN replaces the default
# test main (kelto_test_main), e.g. by one that creates a GUI application. LOCK names a shared
# resource (such as the input of the shared test display) that no two tests holding it use at
# the same time.
function(kelto_add_test name)
  if(NOT KELTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "MAIN;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN kelto_test_main)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} GTest::gtest GTest::gmock)
  # An empty value would vanish from the list and shift every property after it, so only the
  # properties given are passed.
  set(properties TIMEOUT 300)
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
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
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

function(kelto_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY KELTO_FUZZERS)
  set(lines "")
  foreach(f ${fuzzers})
    string(APPEND lines "${f}\t$<TARGET_FILE:${f}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
endfunction()
