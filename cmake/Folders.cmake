# The library's source folders depend one way. Each folder is one object library, zq7_<folder>,
# that names the folders it uses; CMake refuses a cycle among them, and zq7_check_folder_includes()
# refuses an #include (either form, in any file of the folder's tree) that reaches into a folder
# not declared (directly or through another). The code around the library (ZQ7_OUTSIDE_FOLDERS)
# may not include a folder's private headers, except where ZQ7_PRIVATE_INCLUDE_EXCEPTIONS says.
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

# What <name> reaches through the uses each name declares, directly or through another: the
# global property named by <property>, with <name> standing for the name (as in
# "ZQ7_FOLDER_<name>_DEPENDS"), lists the names one uses. <name> itself is not in <out>.
function(zq7_reach name property out)
  set(reach "")
  string(REPLACE "<name>" "${name}" key "${property}")
  get_property(pending GLOBAL PROPERTY ${key})
  while(pending)
    list(POP_FRONT pending used)
    if(NOT used STREQUAL name AND NOT used IN_LIST reach)
      list(APPEND reach ${used})
      string(REPLACE "<name>" "${used}" key "${property}")
      get_property(more GLOBAL PROPERTY ${key})
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# The folders <folder> may use: its declared ones and theirs.
function(zq7_folder_reach folder out)
  zq7_reach(${folder} "ZQ7_FOLDER_<name>_DEPENDS" reach)
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# The places outside the library's folders that may include a folder's private headers (any
# header under <folder>/ that is not one of its HEADERS), as path prefixes from the top of the
# source tree in which <folder> stands for that folder. Everything else outside uses include/ (and
# vendor/'s declarations). Each entry says why.
set(ZQ7_PRIVATE_INCLUDE_EXCEPTIONS
  # A folder's own tests reach into it: they test its internal units and replace its seams
  # (tests/media/ gives ThroughputFps its clock through media/ThroughputFpsClock.h).
  "tests/<folder>/")
# The code outside the library's folders that the rule above holds to.
set(ZQ7_OUTSIDE_FOLDERS tools tests bench fuzz host)

# The owner of an #include of `path` written in `file`, and whether the header is one of the
# owner's private ones: <out>_OWNER is empty for a header that belongs to no folder (the system's,
# or one beside the including file).
function(zq7_include_owner file path out)
  get_property(folders GLOBAL PROPERTY ZQ7_FOLDERS)
  set(owner "")
  set(private FALSE)
  get_filename_component(here ${file} DIRECTORY)
  if(path MATCHES "^([^/]+)/(.+)$" AND CMAKE_MATCH_1 IN_LIST folders)
    set(folder ${CMAKE_MATCH_1})
    set(rest ${CMAKE_MATCH_2})
    get_property(dir GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DIR)
    get_property(headers GLOBAL PROPERTY ZQ7_FOLDER_${folder}_HEADERS)
    if(EXISTS ${dir}/${rest} AND NOT EXISTS ${here}/${path})
      set(owner ${folder})
      if(NOT rest IN_LIST headers)
        set(private TRUE)
      endif()
    endif()
  elseif(NOT EXISTS ${here}/${path})
    get_property(exported GLOBAL PROPERTY ZQ7_OWNER_${path})
    get_property(hidden GLOBAL PROPERTY ZQ7_PRIVATE_OWNER_${path})
    if(exported)
      set(owner ${exported})
    elseif(hidden)
      # Named without its folder: reached through an include path that exposes the folder.
      set(owner ${hidden})
      set(private TRUE)
    endif()
  endif()
  set(${out}_OWNER "${owner}" PARENT_SCOPE)
  set(${out}_PRIVATE ${private} PARENT_SCOPE)
endfunction()

# The #include paths of a file, both "..." and <...> forms.
function(zq7_included_paths file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  set(paths "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]+)[\">].*$" "\\1" path "${line}")
    list(APPEND paths "${path}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# Called once every folder is declared: each #include in a folder's files, subfolders included,
# must name its own folder or one it may use, and every exported header must belong to a folder.
# Outside the folders (ZQ7_OUTSIDE_FOLDERS), no file includes a folder's private header except
# where ZQ7_PRIVATE_INCLUDE_EXCEPTIONS allows it.
function(zq7_check_folder_includes)
  set(sources *.h *.hpp *.c *.cc *.cpp)
  get_property(folders GLOBAL PROPERTY ZQ7_FOLDERS)
  foreach(folder IN LISTS folders)
    get_property(headers GLOBAL PROPERTY ZQ7_FOLDER_${folder}_HEADERS)
    foreach(header IN LISTS headers)
      set_property(GLOBAL PROPERTY ZQ7_OWNER_${header} ${folder})
    endforeach()
    get_property(dir GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DIR)
    file(GLOB_RECURSE own RELATIVE ${dir} ${dir}/*.h)
    foreach(header IN LISTS own)
      get_filename_component(name ${header} NAME)
      if(NOT name IN_LIST headers)
        set_property(GLOBAL PROPERTY ZQ7_PRIVATE_OWNER_${name} ${folder})
      endif()
    endforeach()
  endforeach()
  file(GLOB exported RELATIVE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/include/*.h)
  foreach(header IN LISTS exported)
    get_property(owner GLOBAL PROPERTY ZQ7_OWNER_${header})
    if(NOT owner)
      message(FATAL_ERROR "include/${header} belongs to no folder: add it to one's HEADERS")
    endif()
  endforeach()

  set(errors "")
  foreach(folder IN LISTS folders)
    zq7_folder_reach(${folder} reach)
    get_property(dir GLOBAL PROPERTY ZQ7_FOLDER_${folder}_DIR)
    list(TRANSFORM sources PREPEND ${dir}/ OUTPUT_VARIABLE globs)
    file(GLOB_RECURSE files ${globs})
    foreach(file IN LISTS files)
      zq7_included_paths(${file} paths)
      foreach(path IN LISTS paths)
        zq7_include_owner(${file} "${path}" inc)
        if(inc_OWNER AND NOT inc_OWNER STREQUAL folder AND NOT inc_OWNER IN_LIST reach)
          file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
          string(APPEND errors "\n  ${rel} includes \"${path}\" of ${inc_OWNER}/, "
                               "which ${folder}/ does not depend on")
        endif()
      endforeach()
    endforeach()
  endforeach()

  foreach(outside IN LISTS ZQ7_OUTSIDE_FOLDERS)
    list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/${outside}/ OUTPUT_VARIABLE globs)
    file(GLOB_RECURSE files ${globs})
    foreach(file IN LISTS files)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
      zq7_included_paths(${file} paths)
      foreach(path IN LISTS paths)
        zq7_include_owner(${file} "${path}" inc)
        if(NOT inc_PRIVATE)
          continue()
        endif()
        set(allowed FALSE)
        foreach(exception IN LISTS ZQ7_PRIVATE_INCLUDE_EXCEPTIONS)
          string(REPLACE "<folder>" "${inc_OWNER}" prefix "${exception}")
          string(FIND "${rel}" "${prefix}" at)
          if(at EQUAL 0)
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          string(APPEND errors "\n  ${rel} includes \"${path}\", private to ${inc_OWNER}/: "
                               "use include/, or see ZQ7_PRIVATE_INCLUDE_EXCEPTIONS")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    message(FATAL_ERROR "Folders depend one way; these includes go against it:${errors}")
  endif()
endfunction()
