# Options for the test programs' build; the defaults keep a cold build short (see below).
set(KELTO_TEST_UNITY_BATCH 8 CACHE STRING
    "Number of a test program's source files compiled together as one unit (1: each alone)")
set(KELTO_TEST_OPTIMIZATION "-O0" CACHE STRING
    "Optimisation flag for the test programs' own files (empty: the build type's)")

# Test files that define a name at file scope which another file of their program defines too:
# each is compiled alone (paths below the source folder).
set(KELTO_TEST_FILES_COMPILED_ALONE
  all_in_one/session_ui_process_test.cc
  all_in_one/user_road_process_test.cc
  base/net/tcp_channel_test.cc
  base/sys/socket_watch_test.cc
  client/desktop_session_window_test.cc
  client/desktop_toolbar_test.cc
  client/text_chat_session_window_test.cc
  common/file_worker_test.cc
  console/exchange_file_test.cc
  host/client_session_desktop_memory_test.cc
)

# Test files name GoogleTest's namespace "testing" from inside the project's namespaces, where a
# project namespace of that name, declared by an earlier file of the same unit, would hide it:
# each unit makes GoogleTest's names visible through those namespaces first.
set(KELTO_TEST_UNIT_PREAMBLE "namespace testing {}\n")
foreach(ns all_in_one base client common console host relay router)
  string(APPEND KELTO_TEST_UNIT_PREAMBLE "namespace ${ns}::testing { using namespace ::testing; }\n")
endforeach()

# kelto_test_units(<out-var> <target> <sources...>)
# Sets <out-var> to the files that <target> compiles in place of <sources>: the test program's
# files go together in units of KELTO_TEST_UNITY_BATCH files, so that GoogleTest's, Qt's and the
# standard library's headers are parsed, and their templates instantiated, once per unit instead
# of once per file. A unit includes its files by their path below the source folder, so that
# clones in other folders share the compiler cache's entries. A file that includes its own
# "<name>.moc" stays in the target without being compiled, so that AUTOMOC still finds it; for
# the others their header is listed, for AUTOMOC too. Names at file scope must therefore differ
# between the files of one program (anonymous namespaces included); a file where they do not is
# listed in KELTO_TEST_FILES_COMPILED_ALONE.
function(kelto_test_units out name)
  if(NOT KELTO_TEST_UNITY_BATCH GREATER 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(src ${ARGN} "")
    set(take FALSE)
    if(src MATCHES "\\.(cc|cpp)$")
      get_filename_component(abs "${src}" ABSOLUTE)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE in_tree)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
      if(in_tree AND NOT rel IN_LIST KELTO_TEST_FILES_COMPILED_ALONE AND EXISTS "${abs}")
        set(take TRUE)
      endif()
    endif()
    if(take)
      string(APPEND batch "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      file(STRINGS "${abs}" moc_include REGEX "^#include \"[^\"]*\\.moc\"")
      if(moc_include)
        set_source_files_properties("${src}" PROPERTIES HEADER_FILE_ONLY ON)
        list(APPEND result "${src}")
      else()
        string(REGEX REPLACE "\\.[a-z]+$" ".h" header "${abs}")
        if(EXISTS "${header}")
          list(APPEND result "${header}")
        endif()
      endif()
    elseif(NOT src STREQUAL "")
      list(APPEND result "${src}")
    endif()
    if(count GREATER 0 AND (count EQUAL KELTO_TEST_UNITY_BATCH OR src STREQUAL ""))
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_unit_${index}.cc")
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${KELTO_TEST_UNIT_PREAMBLE}${batch}" @ONLY)
      set_source_files_properties("${unit}" PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
      list(APPEND result "${unit}")
      set(batch "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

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
  kelto_test_units(sources ${name} ${T_SOURCES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} GTest::gtest GTest::gmock)
  # Test code is compiled without optimisation: most of a test program's build is code generation
  # for GoogleTest's and Qt's templates under the sanitizers, and the code under test (the
  # libraries) keeps the build's optimisation level.
  if(KELTO_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${KELTO_TEST_OPTIMIZATION})
  endif()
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
