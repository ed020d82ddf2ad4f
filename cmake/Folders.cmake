# The library's source folders depend one way. Each folder is one object library, zq7_<folder>,
# that names the folders it uses; CMake refuses a cycle among them, and zq7_check_folder_includes()
# refuses an #include that reaches into a folder not declared (directly or through another).
#
#   zq7_add_folder(<folder> [SOURCES <files...>] [HEADERS <names...>] [DEPENDS <folders...>]
#                  [LIBS <targets...>])
#
# HEADERS are the header names the folder answers for that are included without a folder prefix:
# its exported headers in include/ (or, for vendor/, the maker's library declarations). Headers
# inside the folder are included as "<folder>/<name>". A folder without SOURCES is headers only.
# Everything here is internal: only include/ leaves the library.

set_property(GLOBAL PROPERTY ZQ7_FOLDERS "")

# Build settings every object of the library shares.
function(zq7_library_objects target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  zq7_set_warnings(${target})
endfunction()

function(zq7_add_folder folder)
  cmake_parse_arguments(F "" "" "SOURCES;HEADERS;DEPENDS;LIBS" ${ARGN})
  set(target zq7_${folder})
  if(F_SOURCES)
    add_library(${target} OBJECT ${F_SOURCES})
    zq7_library_objects(${target})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    set(scope INTERFACE)
  endif()
  foreach(dep IN LISTS F_DEPENDS)
    target_link_libraries(${target} ${scope} zq7_${dep})
  endforeach()
  if(F_LIBS)
    target_link_libraries(${target} ${scope} ${F_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZQ7_FOLDERS ${folder})
  set_property(GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DEPENDS "${F_DEPENDS}")
  set_property(GLOBAL PROPERTY ZQ7_FOLDER_${folder}_HEADERS "${F_HEADERS}")
endfunction()

# The folders <folder> may use: its declared ones and theirs.
function(zq7_folder_reach folder out)
  set(reach "")
  get_property(pending GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DEPENDS)
  while(pending)
    list(POP_FRONT pending dep)
    if(NOT dep IN_LIST reach)
      list(APPEND reach ${dep})
      get_property(more GLOBAL PROPERTY ZQ7_FOLDER_${dep}_DEPENDS)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# Called once every folder is declared: each #include "..." in a folder's files must name its own
# folder or one it may use, and every exported header must belong to a folder.
function(zq7_check_folder_includes)
  get_property(folders GLOBAL PROPERTY ZQ7_FOLDERS)
  foreach(folder IN LISTS folders)
    get_property(headers GLOBAL PROPERTY ZQ7_FOLDER_${folder}_HEADERS)
    foreach(header IN LISTS headers)
      set(owner_${header} ${folder})
    endforeach()
  endforeach()
  file(GLOB exported RELATIVE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/include/*.h)
  foreach(header IN LISTS exported)
    if(NOT DEFINED owner_${header})
      message(FATAL_ERROR "include/${header} belongs to no folder: add it to one's HEADERS")
    endif()
  endforeach()

  set(errors "")
  foreach(folder IN LISTS folders)
    zq7_folder_reach(${folder} reach)
    get_property(dir GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DIR)
    file(GLOB files ${dir}/*.h ${dir}/*.cpp ${dir}/*.c)
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" path "${line}")
        set(owner "")
        if(path MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST folders)
          set(owner ${CMAKE_MATCH_1})
        elseif(DEFINED owner_${path})
          set(owner ${owner_${path}})
        endif()
        if(owner AND NOT owner STREQUAL folder AND NOT owner IN_LIST reach)
          file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
          string(APPEND errors "\n  ${rel} includes \"${path}\" of ${owner}/, "
                               "which ${folder}/ does not depend on")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Folders depend one way; these includes go against it:${errors}")
  endif()
endfunction()
