# What `cmake --install` puts under the prefix, in three components that are also the Debian
# packages (cmake/Package.cmake):
#   Runtime      <libdir>/libzq7_utils.so.1.0.0 and .so.1, and in <libdir>/zq7_utils/ what it
#                needs at run time that Debian does not give: the host stand-ins (VPU simulator,
#                logging library, buffer allocator) and the Perfetto SDK (the real one or the host
#                layer, whichever the build uses)
#   Development  <libdir>/libzq7_utils.so, the headers in <includedir>/zq7_utils/, the CMake
#                package (find_package(zq7_utils CONFIG)) and zq7_utils.pc
#   Sim          zq7sim, zq7-trace-report, their manual pages and the bundled scenarios
# Every run path is relative to the file ($ORIGIN): the library and its programs find each other,
# the stand-ins and Debian's platform libraries (<libdir>/android under /usr) wherever the prefix
# is; a prefix other than /usr gets <libdir>/android as a link to Debian's folder.
include(CMakePackageConfigHelpers)

set(ZQ7_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zq7_utils)
set(ZQ7_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zq7_utils)
set(ZQ7_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zq7_utils)
file(RELATIVE_PATH ZQ7_BIN_TO_LIB /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})

set_target_properties(zq7_utils PROPERTIES INSTALL_RPATH "$ORIGIN/zq7_utils:$ORIGIN/android")
set_target_properties(zq7_vdi_vpu zq7_log dmabufheap PROPERTIES
  INSTALL_RPATH "$ORIGIN:$ORIGIN/../android")

# The library, and the headers under their own folder: consumers write <zq7_utils/MD5.h>; the
# headers include each other by plain name, from their own folder. The graphics AIDL records the
# layout header uses have no Debian package: they come along, in a folder of their own.
install(TARGETS zq7_utils
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zq7_utils
  COMPONENT Development FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/aidl/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zq7_utils/platform COMPONENT Development
  FILES_MATCHING PATTERN "*.h")

# What the library needs at run time beside the platform libraries.
install(TARGETS zq7_vdi_vpu zq7_log dmabufheap
  LIBRARY DESTINATION ${ZQ7_INSTALL_PRIVATE_LIBDIR} COMPONENT Runtime)
get_target_property(ZQ7_PERFETTO_IMPORTED perfetto_sdk IMPORTED)
if(ZQ7_PERFETTO_IMPORTED)
  # A library built elsewhere: its run path points into that build; it needs none.
  install(FILES ${ZQ7_PERFETTO_SDK_LIBRARY} DESTINATION ${ZQ7_INSTALL_PRIVATE_LIBDIR}
    RENAME libperfetto_sdk.so COMPONENT Runtime)
  # Stripped like the installed targets when the install strips (cpack does).
  install(CODE "
    set(_zq7_sdk \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZQ7_INSTALL_PRIVATE_LIBDIR}/libperfetto_sdk.so\")
    file(RPATH_REMOVE FILE \"\${_zq7_sdk}\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_zq7_sdk}\")
    endif()" COMPONENT Runtime)
else()
  set_target_properties(perfetto_sdk PROPERTIES INSTALL_RPATH "")
  install(TARGETS perfetto_sdk LIBRARY DESTINATION ${ZQ7_INSTALL_PRIVATE_LIBDIR} COMPONENT Runtime)
endif()
# Under /usr, <libdir>/android is Debian's folder of the platform libraries; elsewhere a link to it.
install(CODE "
  set(_zq7_android \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/android\")
  if(NOT _zq7_android STREQUAL \"${ZQ7_ANDROID_LIB_DIR}\" AND NOT EXISTS \"\$ENV{DESTDIR}\${_zq7_android}\")
    message(STATUS \"Linking: \$ENV{DESTDIR}\${_zq7_android} -> ${ZQ7_ANDROID_LIB_DIR}\")
    file(CREATE_LINK \"${ZQ7_ANDROID_LIB_DIR}\" \"\$ENV{DESTDIR}\${_zq7_android}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${_zq7_android}\")
  endif()" COMPONENT Runtime)

# The programs: zq7sim (its install rule is in tools/), and the trace report with its query.
if(TARGET zq7sim)
  set_target_properties(zq7sim PROPERTIES INSTALL_RPATH
    "$ORIGIN/${ZQ7_BIN_TO_LIB}:$ORIGIN/${ZQ7_BIN_TO_LIB}/zq7_utils:$ORIGIN/${ZQ7_BIN_TO_LIB}/android")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/scenarios/ DESTINATION ${ZQ7_INSTALL_DATADIR}/scenarios
    COMPONENT Sim FILES_MATCHING PATTERN "*.json")
endif()
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/trace-report.sh DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME zq7-trace-report COMPONENT Sim)
# zq7-trace-report --version reads VERSION, beside its query.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/trace_report_VERSION "${PROJECT_VERSION}\n")
install(FILES ${PROJECT_SOURCE_DIR}/scripts/trace_report.py ${PROJECT_SOURCE_DIR}/scripts/trace_report.sql
  DESTINATION ${ZQ7_INSTALL_DATADIR} COMPONENT Sim)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trace_report_VERSION DESTINATION ${ZQ7_INSTALL_DATADIR}
  RENAME VERSION COMPONENT Sim)

# Their manual pages, kept beside each program (tests/scripts/man_page_test.sh holds each to its
# --help), with the version filled in and compressed as Debian wants them.
set(ZQ7_MAN_PAGES ${PROJECT_SOURCE_DIR}/scripts/zq7-trace-report.1.in)
if(TARGET zq7sim)
  list(APPEND ZQ7_MAN_PAGES ${PROJECT_SOURCE_DIR}/tools/zq7sim/zq7sim.1.in)
endif()
foreach(page IN LISTS ZQ7_MAN_PAGES)
  get_filename_component(name ${page} NAME_WLE)
  configure_file(${page} ${CMAKE_BINARY_DIR}/man/${name} @ONLY)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${name})
  install(FILES ${CMAKE_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT Sim)
endforeach()

# find_package(zq7_utils CONFIG): zq7_utils::zq7_utils, with the platform libraries found as the
# build finds them (the find module comes along). The imported target is written out by hand: an
# exported one would carry the build's own targets (the stand-ins, the folders' objects) along.
set(ZQ7_INSTALL_LIBRARY_FILE
  ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}zq7_utils${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
set(ZQ7_INSTALL_LIBRARY_SONAME
  ${CMAKE_SHARED_LIBRARY_PREFIX}zq7_utils${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zq7_utilsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zq7_utilsConfig.cmake INSTALL_DESTINATION ${ZQ7_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZQ7_INSTALL_LIBRARY_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zq7_utilsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zq7_utilsConfig.cmake ${CMAKE_BINARY_DIR}/zq7_utilsConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/FindZq7AndroidPlatform.cmake
  DESTINATION ${ZQ7_INSTALL_CMAKEDIR} COMPONENT Development)

# zq7_utils.pc, relative to its own folder so that the prefix can move.
file(RELATIVE_PATH ZQ7_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" ZQ7_PC_TO_PREFIX "${ZQ7_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zq7_utils.pc.in ${CMAKE_BINARY_DIR}/zq7_utils.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zq7_utils.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
