# The Android platform libraries as Debian packages them (android-lib*-dev): headers under
# /usr/include/android, libraries under /usr/lib/<multiarch>/android, outside the loader's and the
# linker's default paths. Defines the imported targets android::log, android::cutils,
# android::utils and android::base, and Zq7AndroidPlatform_LIBRARY_DIR.
# Used by the build (cmake/Platform.cmake) and installed with the CMake package, so that a
# consumer finds them the same way.
include(FindPackageHandleStandardArgs)

set(Zq7AndroidPlatform_INCLUDE_DIR_HINT /usr/include/android)
find_path(Zq7AndroidPlatform_INCLUDE_DIR android/log.h PATHS ${Zq7AndroidPlatform_INCLUDE_DIR_HINT}
          NO_DEFAULT_PATH)
set(Zq7AndroidPlatform_LIBRARY_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
set(_zq7_android_vars Zq7AndroidPlatform_INCLUDE_DIR)
foreach(_zq7_lib log cutils utils base)
  find_library(Zq7AndroidPlatform_${_zq7_lib}_LIBRARY NAMES ${_zq7_lib}
               PATHS ${Zq7AndroidPlatform_LIBRARY_DIR} NO_DEFAULT_PATH)
  list(APPEND _zq7_android_vars Zq7AndroidPlatform_${_zq7_lib}_LIBRARY)
endforeach()
find_package_handle_standard_args(Zq7AndroidPlatform REQUIRED_VARS ${_zq7_android_vars})

if(Zq7AndroidPlatform_FOUND)
  foreach(_zq7_lib log cutils utils base)
    if(NOT TARGET android::${_zq7_lib})
      add_library(android::${_zq7_lib} SHARED IMPORTED)
      set_target_properties(android::${_zq7_lib} PROPERTIES
        IMPORTED_LOCATION ${Zq7AndroidPlatform_${_zq7_lib}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${Zq7AndroidPlatform_INCLUDE_DIR})
    endif()
  endforeach()
endif()
unset(_zq7_android_vars)
unset(_zq7_lib)
