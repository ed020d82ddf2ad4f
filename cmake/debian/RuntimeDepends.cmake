# Included by cpack when it starts (CPACK_PROJECT_CONFIG_FILE): the library package's Depends,
# from dpkg-shlibdeps on the built files the package holds. CPack would run it on the package's
# staged files itself, but then also writes maintainer scripts calling ldconfig
# (cmake/Package.cmake).
# Reads CPACK_ZQ7_RUNTIME_FILES (a file listing the built files, one a line, whose folders are
# searched for the libraries they need), CPACK_ZQ7_SHLIBDEPS_DIRS (the other folders to search)
# and CPACK_ZQ7_WORK_DIR.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(STRINGS ${CPACK_ZQ7_RUNTIME_FILES} _zq7_files)
# dpkg-shlibdeps wants to run in a source package's folder: an empty debian/control makes one.
file(MAKE_DIRECTORY ${CPACK_ZQ7_WORK_DIR}/debian)
file(WRITE ${CPACK_ZQ7_WORK_DIR}/debian/control "")
set(_zq7_dirs "")
foreach(file IN LISTS _zq7_files)
  get_filename_component(dir ${file} DIRECTORY)
  list(APPEND CPACK_ZQ7_SHLIBDEPS_DIRS ${dir})
endforeach()
list(REMOVE_DUPLICATES CPACK_ZQ7_SHLIBDEPS_DIRS)
foreach(dir IN LISTS CPACK_ZQ7_SHLIBDEPS_DIRS)
  list(APPEND _zq7_dirs -l${dir})
endforeach()
# The private libraries belong to no package: their dependencies count, they add none.
execute_process(
  COMMAND dpkg-shlibdeps ${_zq7_dirs} --ignore-missing-info -O ${_zq7_files}
  WORKING_DIRECTORY ${CPACK_ZQ7_WORK_DIR}
  OUTPUT_VARIABLE _zq7_out ERROR_VARIABLE _zq7_err RESULT_VARIABLE _zq7_status)
if(NOT _zq7_status EQUAL 0 OR NOT _zq7_out MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps on ${_zq7_files} failed: ${_zq7_err}")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
