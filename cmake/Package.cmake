# Debian packages of the three install components (cmake/Install.cmake), from this build tree:
#   cpack -G DEB --config <build>/CPackConfig.cmake
#   libzq7-utils1     the library and what it needs at run time beside Debian's packages
#   libzq7-utils-dev  headers, libzq7_utils.so, the CMake package and zq7_utils.pc
#   zq7sim            the simulator, zq7-trace-report and the bundled scenarios
# CPack packs the tree already built (a debian/ folder with dpkg-buildpackage would build it all
# again, the real Perfetto SDK included). Dependencies on Debian's packages come from
# dpkg-shlibdeps; the platform libraries' folder is searched as the loader does. No package has a
# maintainer script: the loader's cache is refreshed by Debian's ldconfig trigger, and a removed
# package leaves nothing behind (a postrm would keep it in state rc until purged).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libzq7-utils)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "libzq7_utils developers <zq7-utils@example.com>")
set(CPACK_PACKAGE_VENDOR "libzq7_utils developers")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(ZQ7_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# dpkg-shlibdeps runs in each package's staging folder: zq7sim's finds the library in the
# library package's one beside it (its dependency on it is written below).
set(ZQ7_DEB_RUNTIME_LIBDIR ../Runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${ZQ7_ANDROID_LIB_DIR} ${ZQ7_DEB_RUNTIME_LIBDIR}
  ${ZQ7_DEB_RUNTIME_LIBDIR}/zq7_utils)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzq7-utils1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file names the one public library. CPack's own would list every library of the
# package and warns for the private ones (the stand-ins and the Perfetto library, which keep the
# unversioned names the library links them by, as on a device, and serve no one else).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${CMAKE_BINARY_DIR}/debian/shlibs @ONLY)
# The loader's cache is refreshed through Debian's ldconfig trigger. CPack adds a postinst and a
# postrm calling ldconfig to a package whose files it runs dpkg-shlibdeps on and that has a
# library in the loader's path, so for this package dpkg-shlibdeps runs on the built files when
# cpack starts (debian/RuntimeDepends.cmake) instead.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/RuntimeDepends.cmake)
set(CPACK_ZQ7_RUNTIME_FILES ${CMAKE_BINARY_DIR}/debian/runtime_files.txt)
file(GENERATE OUTPUT ${CPACK_ZQ7_RUNTIME_FILES} CONTENT "$<TARGET_FILE:zq7_utils>
$<TARGET_FILE:zq7_vdi_vpu>
$<TARGET_FILE:zq7_log>
$<TARGET_FILE:dmabufheap>
$<TARGET_FILE:perfetto_sdk>
")
set(CPACK_ZQ7_SHLIBDEPS_DIRS ${ZQ7_ANDROID_LIB_DIR})
set(CPACK_ZQ7_WORK_DIR ${CMAKE_BINARY_DIR}/debian/shlibdeps)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "ZQ7 media HAL utility library
The utility library of the ZQ7 Codec 2.0 media HAL: VPU resource
management, VPU device lifetime, firmware trace through Perfetto, and
media utilities (frame rate, throughput, MD5, plane layout). On the
host it runs against a VPU simulator and stand-ins for the vendor's
logging library and the DMA-BUF heap allocator, shipped in a private
folder together with the Perfetto SDK library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzq7-utils-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libzq7-utils1 (= ${ZQ7_DEB_VERSION}), android-libutils-dev, android-libcutils-dev, android-liblog-dev, android-libbase-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "ZQ7 media HAL utility library - development files
Headers (#include <zq7_utils/MD5.h>), the CMake package
(find_package(zq7_utils CONFIG), target zq7_utils::zq7_utils) and the
pkg-config file zq7_utils.pc of the ZQ7 Codec 2.0 media HAL's utility
library.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME zq7sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "libzq7-utils1 (= ${ZQ7_DEB_VERSION}), python3")
set(CPACK_COMPONENT_SIM_DESCRIPTION "ZQ7 VPU workload simulator
zq7sim plays a scenario of codec sessions in virtual time through the
ZQ7 media HAL's utility library against a VPU simulator and shows what
the library decides: admission, clock, bandwidth, idle gaps, resets.
zq7-trace-report sums up a Perfetto trace of it per engine and stage.")

# Each package's copyright and changelog. The real Perfetto SDK's library is Perfetto's.
set(ZQ7_DEB_PERFETTO_COPYRIGHT "")
if(ZQ7_PERFETTO_REAL_SDK)
  set(ZQ7_DEB_PERFETTO_COPYRIGHT "
Files: usr/lib/*/zq7_utils/libperfetto_sdk.so
Copyright: 2017-2026 The Android Open Source Project
License: Apache-2.0
 On Debian systems the full text of the Apache License 2.0 is in
 /usr/share/common-licenses/Apache-2.0.
")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/debian/changelog)
foreach(component Runtime Development Sim)
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright DESTINATION ${doc} COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc}
    RENAME changelog.Debian.gz COMPONENT ${component})
endforeach()

include(CPack)
