# Android platform libraries as Debian packages them (android-lib*-dev): headers under
# <include>/android, libraries under <multiarch libdir>/android.
set(ZQ7_ANDROID_INCLUDE_DIR /usr/include/android)
find_path(ZQ7_ANDROID_LOG_H android/log.h PATHS ${ZQ7_ANDROID_INCLUDE_DIR} NO_DEFAULT_PATH REQUIRED)
set(ZQ7_ANDROID_LIB_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)

foreach(lib log cutils utils base)
  find_library(ZQ7_ANDROID_${lib}_LIBRARY NAMES ${lib} PATHS ${ZQ7_ANDROID_LIB_DIR}
               NO_DEFAULT_PATH REQUIRED)
  add_library(android::${lib} SHARED IMPORTED GLOBAL)
  set_target_properties(android::${lib} PROPERTIES
    IMPORTED_LOCATION ${ZQ7_ANDROID_${lib}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ZQ7_ANDROID_INCLUDE_DIR})
endforeach()
# The libraries live outside the loader's default path.
set(CMAKE_BUILD_RPATH ${ZQ7_ANDROID_LIB_DIR} ${CMAKE_BINARY_DIR}/host ${CMAKE_BINARY_DIR})
set(CMAKE_INSTALL_RPATH ${ZQ7_ANDROID_LIB_DIR})
