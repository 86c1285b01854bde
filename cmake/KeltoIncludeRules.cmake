# The include rule: a file may include only the headers of its own target and of the libraries its
# target may use, so that a folder's library cannot reach into another one it does not declare.
#
# A library's dependencies are the ones it declares with target_link_libraries. A target may
# include the headers of every library it links directly (PUBLIC or PRIVATE), and of every library
# those pass on through their PUBLIC (interface) links, transitively: a header that a dependency
# offers in its own headers is part of what it offers. A PRIVATE dependency of a dependency is not.
#
# A header belongs to the targets that compile the source beside it (x.cc -> x.h) or list it; a
# header with no such target belongs to the targets that own the other headers of its folder, or,
# failing that, to the libraries its folder's CMakeLists.txt defines, and so on up (the generated
# proto/*.pb.h thereby belong to proto). ui_<name>.h belongs to the targets that compile <name>.ui.
# A target with the property KELTO_INCLUDES_ANYTHING (the benchmarks) is not checked, though its
# headers have owners as any other. Headers that resolve to no file of the source or build folder (system headers, moc outputs,
# headers in a target's own generated folder) are not checked.
#
# Each checked target gets a step, run before anything of the target is compiled, that scans its
# files' `#include "..."` lines and fails the build naming the file, the line and the header's
# owners (cmake/KeltoIncludeCheck.cmake).

# Includes that cross the rule today and that a move already under way removes; each entry is
# "<including file> -> <included header>", both below the source folder. Drop an entry once its
# move has landed: the check then holds the line.
set(KELTO_INCLUDE_RULE_EXCEPTIONS
)

set(KELTO_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KeltoIncludeCheck.cmake)

# kelto_include_rule_files(<out> <target>)
# The files of <target> below the source folder (not generated), as absolute paths: its sources,
# the sources kelto_add_test recorded before making units of them, and the header beside each.
function(kelto_include_rule_files out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(recorded ${target} KELTO_INCLUDE_SOURCES)
  if(NOT sources)
    set(sources "")
  endif()
  if(recorded)
    list(APPEND sources ${recorded})
  endif()
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(result "")
  foreach(src ${sources})
    if(src MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${abs}" NORMALIZE generated)
    if(NOT in_tree OR generated OR NOT EXISTS "${abs}")
      continue()
    endif()
    if(abs MATCHES "\\.(cc|cpp|c|h|hpp|ui)$")
      list(APPEND result "${abs}")
    endif()
    if(abs MATCHES "\\.(cc|cpp|c)$")
      string(REGEX REPLACE "\\.[a-z]+$" ".h" header "${abs}")
      if(EXISTS "${header}")
        list(APPEND result "${header}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kelto_include_rule_allowed(<out> <target>)
# <target> and the libraries whose headers it may include (see above).
function(kelto_include_rule_allowed out target)
  get_target_property(direct ${target} LINK_LIBRARIES)
  set(allowed ${target})
  set(pending "")
  if(direct)
    set(pending ${direct})
  endif()
  while(pending)
    list(POP_FRONT pending dep)
    # Private links of a static library come through its interface as link-only entries.
    if(dep MATCHES "^\\$<" OR NOT TARGET ${dep} OR dep IN_LIST allowed)
      continue()
    endif()
    get_target_property(aliased ${dep} ALIASED_TARGET)
    if(aliased)
      set(dep ${aliased})
      if(dep IN_LIST allowed)
        continue()
      endif()
    endif()
    list(APPEND allowed ${dep})
    get_target_property(passed ${dep} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND pending ${passed})
    endif()
  endwhile()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# kelto_check_include_rules()
# Called once every folder is read, before the files are made into units: writes who owns which
# header and what each target may include, and gives every target with files of its own the
# step that checks them.
function(kelto_check_include_rules)
  kelto_all_targets(targets)
  set(checked "")
  set(checks "")
  set(defining_folders "")
  set(owned_headers "")
  set(claim_folders "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    kelto_include_rule_files(files ${target})
    set(kelto_files_${target} ${files})
    get_target_property(anything ${target} KELTO_INCLUDES_ANYTHING)
    if(files AND NOT anything)
      list(APPEND checked ${target})
    endif()
    foreach(file ${files})
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${file}")
      if(rel MATCHES "\\.ui$")
        get_filename_component(stem "${rel}" NAME_WE)
        set(rel "ui_${stem}.h")
      elseif(NOT rel MATCHES "\\.(h|hpp)$")
        continue()
      else()
        get_filename_component(folder "${rel}" DIRECTORY)
        list(APPEND claim_folders "${folder}")
        list(APPEND folder_owners_${folder} ${target})
      endif()
      list(APPEND owned_headers "${rel}")
      list(APPEND owners_${rel} ${target})
    endforeach()
    if(type MATCHES "LIBRARY$")
      get_target_property(source_dir ${target} SOURCE_DIR)
      file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${source_dir}")
      list(APPEND defining_folders "${folder}")
      list(APPEND folder_libraries_${folder} ${target})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES owned_headers)

  # The owners file: owners of each header that targets claim, and of each folder for the rest.
  set(map "")
  foreach(rel ${owned_headers})
    list(REMOVE_DUPLICATES owners_${rel})
    string(APPEND map "set(\"kelto_owners_${rel}\" ${owners_${rel}})\n")
  endforeach()
  set(folders ${claim_folders} ${defining_folders})
  list(REMOVE_DUPLICATES folders)
  foreach(folder ${folders})
    if(DEFINED folder_owners_${folder})
      set(owners ${folder_owners_${folder}})
    else()
      set(owners ${folder_libraries_${folder}})
    endif()
    list(REMOVE_DUPLICATES owners)
    string(APPEND map "set(\"kelto_folder_owners_${folder}\" ${owners})\n")
  endforeach()
  set(rules_dir "${CMAKE_BINARY_DIR}/include_rules")
  set(map_file "${rules_dir}/owners.cmake")
  file(CONFIGURE OUTPUT "${map_file}" @ONLY CONTENT
       "${map}set(kelto_exceptions [==[${KELTO_INCLUDE_RULE_EXCEPTIONS}]==])\n")

  foreach(target ${checked})
    kelto_include_rule_allowed(allowed ${target})
    set(rules "${rules_dir}/${target}.cmake")
    set(stamp "${rules_dir}/${target}.stamp")
    file(CONFIGURE OUTPUT "${rules}" @ONLY CONTENT
         "set(kelto_target ${target})\nset(kelto_allowed ${allowed})\nset(kelto_files [==[${kelto_files_${target}}]==])\n")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DKELTO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
              -DKELTO_BINARY_DIR=${CMAKE_BINARY_DIR} -DKELTO_OWNERS=${map_file}
              -DKELTO_RULES=${rules} -DKELTO_STAMP=${stamp} -P ${KELTO_INCLUDE_CHECK_SCRIPT}
      DEPENDS ${kelto_files_${target}} "${rules}" "${map_file}" "${KELTO_INCLUDE_CHECK_SCRIPT}"
      COMMENT "Checking the includes of ${target}"
      VERBATIM)
    add_custom_target(${target}_include_rules DEPENDS "${stamp}")
    add_dependencies(${target} ${target}_include_rules)
    list(APPEND checks ${target}_include_rules)
  endforeach()
  # "include_rules" checks the whole tree without compiling anything.
  add_custom_target(include_rules)
  if(checks)
    add_dependencies(include_rules ${checks})
  endif()
endfunction()
