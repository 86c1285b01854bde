# Options for the test programs' build; the defaults keep a cold build short (see below).
set(KELTO_TEST_UNITY_BATCH 8 CACHE STRING
    "Number of a test program's source files compiled together as one unit (1: each alone)")
option(KELTO_TEST_PER_CASE "One CTest entry and process per test instead of one per suite" OFF)
set(KELTO_TEST_OPTIMIZATION "-O0" CACHE STRING
    "Optimisation flag for the test programs' own files (empty: the build type's)")

# The test build compiles the libraries' and programs' files in units too; the code stays the
# same, at the build's optimisation level and with the sanitizers. Other builds compile each file
# alone, as released.
if(KELTO_SANITIZE AND KELTO_BUILD_TESTS)
  set(kelto_unity_default 8)
else()
  set(kelto_unity_default 1)
endif()
set(KELTO_UNITY_BATCH ${kelto_unity_default} CACHE STRING
    "Number of a library's or program's source files compiled together as one unit (1: each alone)")

# Files of libraries and programs that define a name at file scope which another file of their
# target defines too, or whose object a program must be able to leave out of a static library (the
# tests' shared main, which a test with its own main does not take): each is compiled alone (paths
# below the source folder).
set(KELTO_FILES_COMPILED_ALONE
  base/testing/test_main.cc
  bench/tcp_counters.cc
  base/audio/audio_decoder.cc
  base/audio/audio_encoder.cc
  base/audio/audio_output_win.cc
  base/codec/cursor_encoder.cc
  base/crypto/data_cryptor_chacha20_poly1305.cc
  base/crypto/message_decryptor.cc
  base/crypto/message_encryptor.cc
  base/peer/server_authenticator.cc
  client/window/client_window.cc
  client/desktop/desktop_toolbar.cc
  client/file_transfer/file_list_model.cc
  client/file_transfer/file_transfer_session_window.cc
  client/desktop/record_settings_dialog.cc
  client/system_info/sys_info_software_pages.cc
  client/system_info/task_manager_window.cc
  console/computer_group_dialog.cc
  console/exchange_file.cc
  host/user_session/user_session_manager.cc
  router/session_admin.cc
)

# Test files that define a name at file scope which another file of their program defines too:
# each is compiled alone (paths below the source folder).
set(KELTO_TEST_FILES_COMPILED_ALONE
  all_in_one/session_ui_process_test.cc
  all_in_one/user_road_process_test.cc
  base/net/tcp_channel_test.cc
  base/sys/socket_watch_test.cc
  client/desktop/desktop_session_window_test.cc
  client/desktop/desktop_toolbar_test.cc
  client/chat/text_chat_session_window_test.cc
  common/file_transfer/file_worker_test.cc
  console/exchange_file_test.cc
  host/desktop/client_session_desktop_memory_test.cc
)

# Test files name GoogleTest's namespace "testing" from inside the project's namespaces, where a
# project namespace of that name, declared by an earlier file of the same unit, would hide it:
# each unit makes GoogleTest's names visible through those namespaces first.
set(KELTO_TEST_UNIT_PREAMBLE "namespace testing {}\n")
foreach(ns all_in_one base client common console host relay router)
  string(APPEND KELTO_TEST_UNIT_PREAMBLE "namespace ${ns}::testing { using namespace ::testing; }\n")
endforeach()

# kelto_units(<out-var> <name> DIR <source-folder> BINARY_DIR <build-folder> BATCH <n>
#             ALONE <files...> PREAMBLE_VAR <variable> [HEADERS] SOURCES <files...>)
# Sets <out-var> to the files that the target <name>, made in the folder DIR, compiles in place of
# SOURCES: its files go together in units of BATCH files, so that Qt's, asio's, GoogleTest's and
# the standard library's headers are parsed, and their templates instantiated, once per unit
# instead of once per file. A unit includes its files by their path below the source folder, so
# that clones in other folders share the compiler cache's entries. The files stay in the target,
# marked as not compiled, so that AUTOMOC and AUTOUIC still read them; with HEADERS, only those
# that include their own "<name>.moc" stay, and the others are replaced by their header, which
# AUTOMOC reads. Names at file scope must therefore differ between the files of one unit
# (anonymous namespaces included); a file where they do not is listed in ALONE (paths below the
# source folder) and compiled by itself. Generated files are compiled by themselves. Each unit
# starts with the text of the variable that PREAMBLE_VAR names, if any.
function(kelto_units out name)
  cmake_parse_arguments(U "HEADERS" "DIR;BINARY_DIR;BATCH;PREAMBLE_VAR" "ALONE;SOURCES" ${ARGN})
  # The preamble comes by the name of its variable: its semicolons would split an argument.
  set(preamble "")
  if(U_PREAMBLE_VAR)
    set(preamble "${${U_PREAMBLE_VAR}}")
  endif()
  if(NOT U_BATCH GREATER 1)
    set(${out} ${U_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(batch "")
  set(count 0)
  set(index 0)
  foreach(src ${U_SOURCES} "")
    set(take FALSE)
    if(src MATCHES "\\.(cc|cpp)$")
      get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${U_DIR}")
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${abs}" NORMALIZE generated)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
      if(in_tree AND NOT generated AND NOT rel IN_LIST U_ALONE AND EXISTS "${abs}")
        set(take TRUE)
      endif()
    endif()
    set(ends_unit FALSE)
    if(take)
      string(APPEND batch "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
      file(STRINGS "${abs}" moc_include REGEX "^#include \"[^\"]*\\.moc\"")
      if(U_HEADERS AND NOT moc_include)
        string(REGEX REPLACE "\\.[a-z]+$" ".h" header "${abs}")
        if(EXISTS "${header}")
          list(APPEND result "${header}")
        endif()
      else()
        set_source_files_properties("${abs}" DIRECTORY "${U_DIR}" PROPERTIES HEADER_FILE_ONLY ON)
        list(APPEND result "${abs}")
      endif()
      # The X Window System's headers define macros (Status, None, Bool…) that break Qt's headers
      # read after them: a file that includes them ends its unit.
      file(STRINGS "${abs}" x11_include REGEX "^#include <X11/")
      if(x11_include)
        set(ends_unit TRUE)
      endif()
    elseif(NOT src STREQUAL "")
      list(APPEND result "${src}")
    endif()
    if(count GREATER 0 AND (ends_unit OR count EQUAL U_BATCH OR src STREQUAL ""))
      set(unit "${U_BINARY_DIR}/${name}_unit_${index}.cc")
      # Written only when it changes, so that a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${preamble}${batch}" @ONLY)
      set_source_files_properties("${unit}" DIRECTORY "${U_DIR}"
                                  PROPERTIES SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
      list(APPEND result "${unit}")
      set(batch "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelto_test_units(<out-var> <target> <sources...>)
# The units of a test program in the current folder (see kelto_units).
function(kelto_test_units out name)
  kelto_units(result ${name} DIR "${CMAKE_CURRENT_SOURCE_DIR}" BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}"
              BATCH "${KELTO_TEST_UNITY_BATCH}"
              ALONE ${KELTO_TEST_FILES_COMPILED_ALONE} ${KELTO_FILES_COMPILED_ALONE}
              PREAMBLE_VAR KELTO_TEST_UNIT_PREAMBLE HEADERS SOURCES ${ARGN})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelto_all_targets(<out>)
# The libraries, programs and other targets of every folder, once every folder is read.
function(kelto_all_targets out)
  set(result "")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND result ${targets})
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelto_product_targets(<out> <types>)
# Every target whose type matches <types> (an alternation such as "STATIC_LIBRARY|EXECUTABLE")
# and which does not make its own units (tests, precompiled-header targets), once every folder
# is read.
function(kelto_product_targets out types)
  kelto_all_targets(targets)
  set(result)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(own_units ${target} KELTO_OWN_UNITS)
    if(NOT own_units AND type MATCHES "^(${types})$")
      list(APPEND result ${target})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelto_unite_targets()
# Called once every folder is read: the libraries and programs that are not tests (which have their
# own units) compile their files in units of KELTO_UNITY_BATCH (see kelto_units).
function(kelto_unite_targets)
  if(NOT KELTO_UNITY_BATCH GREATER 1)
    return()
  endif()
  kelto_product_targets(targets "STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE")
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    kelto_units(units ${target} DIR "${source_dir}" BINARY_DIR "${binary_dir}"
                BATCH "${KELTO_UNITY_BATCH}"
                ALONE ${KELTO_FILES_COMPILED_ALONE} ${KELTO_TEST_FILES_COMPILED_ALONE}
                SOURCES ${sources})
    set_property(TARGET ${target} PROPERTY SOURCES ${units})
  endforeach()
endfunction()

# With clang, the test build's files read the headers that nearly all of them include from a
# precompiled header: most of a file's compile time is parsing those headers and instantiating
# their templates. One header serves the test programs (cmake/test_pch.h, compiled as they are,
# without optimisation) and one the libraries and programs (cmake/core_pch.h). clang takes a
# precompiled header made with other macros defined, as long as those it defines agree; the
# optimisation level, the sanitizers and the kind of position-independent code must be the same
# (-fPIC, which Qt asks for).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND KELTO_SANITIZE AND KELTO_BUILD_TESTS)
  set(kelto_pch_default ON)
else()
  set(kelto_pch_default OFF)
endif()
option(KELTO_PCH "The test build's files share precompiled headers (clang)" ${kelto_pch_default})

# kelto_precompiled_header_target(<name> <header> <options...>)
# A target that makes the precompiled header <header> (below the source folder) for others to
# reuse, compiled with <options>.
function(kelto_precompiled_header_target name header)
  set(source "${CMAKE_BINARY_DIR}/${name}.cc")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// A precompiled header is made here.\n")
  add_library(${name} OBJECT "${source}")
  set_target_properties(${name} PROPERTIES AUTOMOC OFF KELTO_OWN_UNITS ON)
  target_link_libraries(${name} PRIVATE Qt6::Core protobuf::libprotobuf ${ARGN})
  # No time stamps in the header, so that ccache can keep it.
  target_compile_options(${name} PRIVATE -fPIC "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/${header}")
endfunction()

# kelto_precompiled_headers()
# Makes the targets whose precompiled headers the others reuse (see KELTO_PCH).
function(kelto_precompiled_headers)
  if(NOT KELTO_PCH)
    return()
  endif()
  kelto_precompiled_header_target(kelto_core_pch cmake/core_pch.h)
  if(KELTO_BUILD_TESTS)
    kelto_precompiled_header_target(kelto_test_pch cmake/test_pch.h GTest::gtest GTest::gmock)
    if(KELTO_TEST_OPTIMIZATION)
      target_compile_options(kelto_test_pch PRIVATE ${KELTO_TEST_OPTIMIZATION})
    endif()
  endif()
endfunction()

# kelto_share_precompiled_headers()
# Called once every folder is read: the libraries and programs that are not tests (which take the
# tests' header) reuse the core precompiled header, except those built with other sanitizer options
# (build tools).
function(kelto_share_precompiled_headers)
  if(NOT TARGET kelto_core_pch)
    return()
  endif()
  kelto_product_targets(targets
                        "STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE")
  foreach(target ${targets})
    get_target_property(options ${target} COMPILE_OPTIONS)
    if("${options}" MATCHES "-fno-sanitize=")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM kelto_core_pch)
    target_compile_options(${target} PRIVATE -fPIC)
  endforeach()
endfunction()

# kelto_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [MAIN <target>]
#                [LOCK <resource>] [ALONE <Suite.Test...>])
# Builds a GoogleTest executable and registers its tests with CTest, one entry per suite: the
# tests of a suite run in order in one process (a failed one is named in the entry's output).
# MAIN replaces the default test main (kelto_test_main), e.g. by one that creates a GUI
# application. LOCK names a shared resource (such as the input of the shared test display) that
# no two tests holding it use at the same time. A test named in ALONE is an entry of its own, in a
# process of its own. With KELTO_TEST_PER_CASE every test is an entry and a process of its own.
function(kelto_add_test name)
  if(NOT KELTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "MAIN;LOCK" "SOURCES;LIBS;ENV;ALONE" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN kelto_test_main)
  endif()
  kelto_test_units(sources ${name} ${T_SOURCES})
  add_executable(${name} ${sources})
  # The files before they became units, for the include rule (cmake/KeltoIncludeRules.cmake).
  set_target_properties(${name} PROPERTIES KELTO_OWN_UNITS ON KELTO_INCLUDE_SOURCES "${T_SOURCES}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} GTest::gtest GTest::gmock)
  # Test code is compiled without optimisation: most of a test program's build is code generation
  # for GoogleTest's and Qt's templates under the sanitizers, and the code under test (the
  # libraries) keeps the build's optimisation level.
  if(KELTO_TEST_OPTIMIZATION)
    target_compile_options(${name} PRIVATE ${KELTO_TEST_OPTIMIZATION})
  endif()
  if(TARGET kelto_test_pch)
    target_precompile_headers(${name} REUSE_FROM kelto_test_pch)
    target_compile_options(${name} PRIVATE -fPIC)
  endif()
  if(KELTO_TEST_PER_CASE)
    # One entry per test, each in a process of its own.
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
    return()
  endif()
  # One entry per suite (cmake/KeltoSuiteEntries.cmake), listed when CTest reads the tests.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  set(content "set(KELTO_SUITE_PROGRAM [==[$<TARGET_FILE:${name}>]==])\n")
  string(APPEND content "set(KELTO_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])\n")
  string(APPEND content "set(KELTO_SUITE_ALONE [==[${T_ALONE}]==])\n")
  string(APPEND content "set(KELTO_SUITE_ENV [==[${T_ENV}]==])\n")
  string(APPEND content "set(KELTO_SUITE_LOCK [==[${T_LOCK}]==])\n")
  string(APPEND content "set(KELTO_SUITE_INCLUDE [==[${include_file}]==])\n")
  string(APPEND content "include([==[${CMAKE_SOURCE_DIR}/cmake/KeltoSuiteEntries.cmake]==])\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# kelto_test_uses_programs(<test> <DEFINE> <program> [<DEFINE> <program>...])
# The test program <test> starts the programs <program> (stand-ins, test bodies, the executable
# itself): each is built before it, and <DEFINE> names its path in the test's code. Nothing when
# tests are not built.
function(kelto_test_uses_programs test)
  if(NOT TARGET ${test})
    return()
  endif()
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "kelto_test_uses_programs(${test}): give <DEFINE> <program> pairs")
  endif()
  while(pairs)
    list(POP_FRONT pairs define program)
    add_dependencies(${test} ${program})
    target_compile_definitions(${test} PRIVATE ${define}="$<TARGET_FILE:${program}>")
  endwhile()
endfunction()

# kelto_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# Builds a libFuzzer target when KELTO_BUILD_FUZZ is on (clang only). The fuzz targets are built
# by the target "fuzzers", not by default.
function(kelto_add_fuzzer name)
  if(NOT KELTO_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${F_SOURCES})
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

# kelto_trim_autogen()
# Called once every folder is read: a target runs Qt's moc only when one of its files (or the
# header beside a source file, which AUTOMOC reads too) declares a meta-object (Q_OBJECT, Q_GADGET,
# Q_NAMESPACE, Q_PLUGIN_METADATA) or includes a moc output; the others keep no autogen step, which
# would start a process, write an empty moc file and compile it for nothing. A target that runs uic
# or rcc, or has a file that does not exist yet (generated), keeps its step.
function(kelto_trim_autogen)
  kelto_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(automoc ${target} AUTOMOC)
    get_target_property(autouic ${target} AUTOUIC)
    get_target_property(autorcc ${target} AUTORCC)
    if(NOT automoc OR autouic OR autorcc)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(needs_moc FALSE)
    foreach(src ${sources})
      if(src MATCHES "^\\$<")
        set(needs_moc TRUE)
        break()
      endif()
      get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${source_dir}")
      get_source_file_property(skip_moc "${abs}" DIRECTORY "${source_dir}" SKIP_AUTOMOC)
      get_source_file_property(skip_gen "${abs}" DIRECTORY "${source_dir}" SKIP_AUTOGEN)
      if(skip_moc OR skip_gen OR NOT abs MATCHES "\\.(cc|cpp|cxx|c|h|hh|hpp|hxx)$")
        continue()
      endif()
      if(NOT EXISTS "${abs}")
        set(needs_moc TRUE)
        break()
      endif()
      set(files "${abs}")
      if(abs MATCHES "\\.(cc|cpp|cxx)$")
        string(REGEX REPLACE "\\.[a-z]+$" "" stem "${abs}")
        foreach(ext h hh hpp hxx)
          list(APPEND files "${stem}.${ext}" "${stem}_p.${ext}")
        endforeach()
      endif()
      foreach(file ${files})
        if(EXISTS "${file}")
          file(STRINGS "${file}" meta REGEX
               "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|#include [\"<](moc_[^\">]*|[^\">]*\\.moc)[\">]")
          if(meta)
            set(needs_moc TRUE)
            break()
          endif()
        endif()
      endforeach()
      if(needs_moc)
        break()
      endif()
    endforeach()
    if(NOT needs_moc)
      set_property(TARGET ${target} PROPERTY AUTOMOC OFF)
    endif()
  endforeach()
endfunction()
