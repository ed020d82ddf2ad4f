# Android platform libraries as Debian packages them (cmake/FindZq7AndroidPlatform.cmake).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
find_package(Zq7AndroidPlatform REQUIRED)
set(ZQ7_ANDROID_INCLUDE_DIR ${Zq7AndroidPlatform_INCLUDE_DIR})
set(ZQ7_ANDROID_LIB_DIR ${Zq7AndroidPlatform_LIBRARY_DIR})
foreach(lib log cutils utils base)
  set_target_properties(android::${lib} PROPERTIES IMPORTED_GLOBAL TRUE)
endforeach()
# The libraries live outside the loader's default path. Installed files get run paths relative to
# themselves instead (cmake/Install.cmake).
set(CMAKE_BUILD_RPATH ${ZQ7_ANDROID_LIB_DIR} ${CMAKE_BINARY_DIR}/host ${CMAKE_BINARY_DIR})
