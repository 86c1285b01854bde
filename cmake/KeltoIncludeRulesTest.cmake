# The include rule on a scratch tree of three folders, case by case: each case writes the files
# and links, configures the scratch project with the project's own helpers and builds its
# "include_rules" target, and checks that the build passes or fails naming the file and line.
#
# cmake -DKELTO_SOURCE_DIR=<checkout> -DSCRATCH=<empty folder> -DGENERATOR=<generator>
#       -DCXX_COMPILER=<compiler> -P KeltoIncludeRulesTest.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${SCRATCH}")
set(tree "${SCRATCH}/tree")
set(build "${SCRATCH}/build")

# low: a library with a header beside its source and a header of its own folder that no target
# lists. mid: links low publicly; mid_private: links low privately.
file(WRITE "${tree}/low/low.h" "int low();\n")
file(WRITE "${tree}/low/low.cc" "#include \"low/low.h\"\nint low() { return 1; }\n")
file(WRITE "${tree}/low/only_header.h" "inline int onlyHeader() { return 2; }\n")
file(WRITE "${tree}/low/CMakeLists.txt" "add_library(low STATIC low.cc)\n")
file(WRITE "${tree}/mid/mid_private.h" "int midPrivate();\n")
file(WRITE "${tree}/mid/mid_private.cc" "#include \"mid/mid_private.h\"\nint midPrivate() { return 3; }\n")
file(WRITE "${tree}/mid/CMakeLists.txt" [=[
add_library(mid STATIC mid.cc)
target_link_libraries(mid PUBLIC low)
add_library(mid_private STATIC mid_private.cc)
target_link_libraries(mid_private PRIVATE low)
]=])
file(WRITE "${tree}/top/top.h" "int top();\n")
file(WRITE "${tree}/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(include_rule_scratch CXX)
include(\"${KELTO_SOURCE_DIR}/cmake/KeltoHelpers.cmake\")
include(\"${KELTO_SOURCE_DIR}/cmake/KeltoIncludeRules.cmake\")
include(\"\${CMAKE_SOURCE_DIR}/case.cmake\")
include_directories(\${CMAKE_SOURCE_DIR})
cmake_language(DEFER DIRECTORY \${CMAKE_SOURCE_DIR} CALL kelto_check_include_rules)
add_subdirectory(low)
add_subdirectory(mid)
add_subdirectory(top)
")

# kelto_case(<name> LINKS <libraries of top> TOP <lines of top/top.cc> [MID <lines of mid/mid.h>]
#            [EXCEPTIONS <entries>] EXPECT pass|<text the failure must show>)
set(failures "")
function(kelto_case name)
  cmake_parse_arguments(C "" "EXPECT" "LINKS;TOP;MID;EXCEPTIONS" ${ARGN})
  list(JOIN C_TOP "\n" top)
  list(JOIN C_MID "\n" mid)
  file(WRITE "${tree}/top/top.cc" "${top}\nint main() { return 0; }\n")
  file(WRITE "${tree}/mid/mid.h" "${mid}\nint mid();\n")
  file(WRITE "${tree}/mid/mid.cc" "#include \"mid/mid.h\"\nint mid() { return 0; }\n")
  file(WRITE "${tree}/top/CMakeLists.txt"
       "add_executable(top top.cc)\ntarget_link_libraries(top PRIVATE ${C_LINKS})\n")
  file(WRITE "${tree}/case.cmake" "set(KELTO_INCLUDE_RULE_EXCEPTIONS [==[${C_EXCEPTIONS}]==])\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${tree}" -B "${build}" -G "${GENERATOR}"
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT configured EQUAL 0)
    set(failures "${failures}${name}: the scratch project did not configure:\n${out}\n" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target include_rules
                  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(C_EXPECT STREQUAL "pass")
    if(NOT built EQUAL 0)
      set(failures "${failures}${name}: expected to pass, failed:\n${out}\n" PARENT_SCOPE)
    endif()
  elseif(built EQUAL 0)
    set(failures "${failures}${name}: expected to fail with \"${C_EXPECT}\", passed\n" PARENT_SCOPE)
  else()
    string(FIND "${out}" "${C_EXPECT}" at)
    if(at EQUAL -1)
      set(failures "${failures}${name}: failed without \"${C_EXPECT}\":\n${out}\n" PARENT_SCOPE)
    endif()
  endif()
endfunction()

kelto_case(through_a_public_link LINKS mid
  TOP "#include \"mid/mid.h\"" "#include \"low/low.h\"" EXPECT pass)
kelto_case(through_a_private_link LINKS mid_private
  TOP "#include \"mid/mid_private.h\"" "#include \"low/low.h\""
  EXPECT "${tree}/top/top.cc:2: error: \"low/low.h\" belongs to low, which top does not depend on")
kelto_case(without_a_link LINKS ""
  TOP "#include \"mid/mid.h\""
  EXPECT "${tree}/top/top.cc:1: error: \"mid/mid.h\" belongs to mid, which top does not depend on")
kelto_case(listed_as_an_exception LINKS ""
  TOP "#include \"mid/mid.h\"" EXCEPTIONS "top/top.cc -> mid/mid.h" EXPECT pass)
kelto_case(a_header_of_the_folder LINKS mid_private
  TOP "#include \"low/only_header.h\""
  EXPECT "top/top.cc:1: error: \"low/only_header.h\" belongs to low,")
kelto_case(a_header_of_the_folder_allowed LINKS low TOP "#include \"low/only_header.h\"" EXPECT pass)
kelto_case(not_ours LINKS "" TOP "#include <vector>" "#include \"missing/none.h\"" EXPECT pass)
kelto_case(a_library_header_reaching_up LINKS mid
  TOP "#include \"mid/mid.h\"" MID "#pragma once" "#include \"top/top.h\""
  EXPECT "${tree}/mid/mid.h:2: error: \"top/top.h\" belongs to top, which mid does not depend on")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
