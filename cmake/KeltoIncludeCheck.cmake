# Checks the `#include "..."` lines of one target's files against the include rule (see
# cmake/KeltoIncludeRules.cmake) and fails naming each include across it.
#
# cmake -DKELTO_SOURCE_DIR=<dir> -DKELTO_BINARY_DIR=<dir> -DKELTO_OWNERS=<owners.cmake>
#       -DKELTO_RULES=<target.cmake> -DKELTO_STAMP=<file> -P KeltoIncludeCheck.cmake
#
# The owners file sets kelto_owners_<header> and kelto_folder_owners_<folder> (paths below the
# source folder) and kelto_exceptions; the rules file sets kelto_target, kelto_allowed and
# kelto_files. The stamp is written when every include keeps to the rule.
cmake_minimum_required(VERSION 3.25)

include("${KELTO_OWNERS}")
include("${KELTO_RULES}")

# The owners of the header that <include> names from <file>, or "" when it is none of ours.
function(kelto_header_owners out file include)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(file_dir "${file}" DIRECTORY)
  set(rel "")
  if(include MATCHES "^ui_[^/]*\\.h$")
    set(rel "${include}")
  else()
    foreach(base "${file_dir}" "${KELTO_SOURCE_DIR}" "${KELTO_BINARY_DIR}")
      if(EXISTS "${base}/${include}" AND NOT IS_DIRECTORY "${base}/${include}")
        get_filename_component(abs "${base}/${include}" ABSOLUTE)
        foreach(root "${KELTO_SOURCE_DIR}" "${KELTO_BINARY_DIR}")
          cmake_path(IS_PREFIX root "${abs}" NORMALIZE below)
          # The build folder may sit inside the source folder: the longer prefix wins.
          if(below)
            file(RELATIVE_PATH rel "${root}" "${abs}")
          endif()
        endforeach()
        break()
      endif()
    endforeach()
    # Generated headers that do not exist yet (before their first build step) are named from
    # the build folder's top, as every file names them.
    if(rel STREQUAL "" AND include MATCHES "^proto/[^/]*\\.pb\\.h$")
      set(rel "${include}")
    endif()
  endif()
  if(rel STREQUAL "")
    return()
  endif()
  if(DEFINED "kelto_owners_${rel}")
    set(${out} ${kelto_owners_${rel}} PARENT_SCOPE)
    return()
  endif()
  if(rel MATCHES "^ui_")
    return()
  endif()
  get_filename_component(folder "${rel}" DIRECTORY)
  while(NOT folder STREQUAL "")
    if(DEFINED "kelto_folder_owners_${folder}")
      set(${out} ${kelto_folder_owners_${folder}} PARENT_SCOPE)
      return()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endfunction()

# The number of the first line of <file> that includes <include>.
function(kelto_include_line out file include)
  file(READ "${file}" content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(FIND "${line}" "\"${include}\"" at)
    if(at GREATER -1 AND line MATCHES "^[ \t]*#[ \t]*include")
      set(${out} ${number} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} 1 PARENT_SCOPE)
endfunction()

set(errors "")
foreach(file IN LISTS kelto_files)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  file(RELATIVE_PATH file_rel "${KELTO_SOURCE_DIR}" "${file}")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" include "${line}")
    kelto_header_owners(owners "${file}" "${include}")
    if(NOT owners)
      continue()
    endif()
    set(allowed FALSE)
    foreach(owner IN LISTS owners)
      if(owner IN_LIST kelto_allowed)
        set(allowed TRUE)
        break()
      endif()
    endforeach()
    if(NOT allowed AND "${file_rel} -> ${include}" IN_LIST kelto_exceptions)
      set(allowed TRUE)
    endif()
    if(NOT allowed)
      kelto_include_line(number "${file}" "${include}")
      string(REPLACE ";" ", " owner_text "${owners}")
      string(APPEND errors "${file}:${number}: error: \"${include}\" belongs to ${owner_text}, "
                           "which ${kelto_target} does not depend on\n")
    endif()
  endforeach()
endforeach()

if(errors)
  file(REMOVE "${KELTO_STAMP}")
  # One unwrapped line per include, so that editors can take the file and line.
  message(NOTICE "${errors}")
  message(FATAL_ERROR "Includes across the library rule in ${kelto_target} (above): declare the "
                      "library in its target_link_libraries, or move the code to a library it may "
                      "use (cmake/KeltoIncludeRules.cmake).")
endif()
file(TOUCH "${KELTO_STAMP}")
