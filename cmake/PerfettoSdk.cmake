# The Perfetto SDK the library traces through: `perfetto_sdk`, one shared library per process
# (the library, its tests and tools share one SDK instance).
#
#   ZQ7_PERFETTO_SDK_DIR      folder of the amalgamated SDK (perfetto.h, perfetto.cc), for instance
#                             the sdk/ folder of a Perfetto release; empty (the default) means the
#                             host layer in host/perfetto. (A fuzz build on the real SDK leaves
#                             out the fuzzer that reads the host recorder's output.)
#   ZQ7_PERFETTO_SDK_LIBRARY  an already built libperfetto_sdk.so of that SDK, used instead of
#                             compiling perfetto.cc again (a sanitizer build may reuse the plain
#                             build's one where its sanitizer does not need the SDK instrumented).
#
# Sets ZQ7_PERFETTO_REAL_SDK (ON with the real SDK), and the same as a 0/1 compile definition for
# whatever links perfetto_sdk; prints one line saying which is used.

set(ZQ7_PERFETTO_SDK_DIR "" CACHE PATH
    "Folder of the amalgamated Perfetto SDK (perfetto.h, perfetto.cc); empty: the host layer")
set(ZQ7_PERFETTO_SDK_LIBRARY "" CACHE FILEPATH
    "A libperfetto_sdk.so already built from ZQ7_PERFETTO_SDK_DIR, reused instead of building one")

if(ZQ7_PERFETTO_SDK_DIR STREQUAL "")
  set(ZQ7_PERFETTO_REAL_SDK OFF)
  message(STATUS "Perfetto: host layer (host/perfetto); the real SDK with "
                 "-DZQ7_PERFETTO_SDK_DIR=<folder of perfetto.h and perfetto.cc>")
  add_subdirectory(${PROJECT_SOURCE_DIR}/host/perfetto ${CMAKE_BINARY_DIR}/host/perfetto)
  target_compile_definitions(perfetto_sdk INTERFACE ZQ7_PERFETTO_REAL_SDK=0)
  return()
endif()

if(NOT EXISTS ${ZQ7_PERFETTO_SDK_DIR}/perfetto.h OR NOT EXISTS ${ZQ7_PERFETTO_SDK_DIR}/perfetto.cc)
  message(FATAL_ERROR "ZQ7_PERFETTO_SDK_DIR=${ZQ7_PERFETTO_SDK_DIR} holds no perfetto.h and perfetto.cc")
endif()
set(ZQ7_PERFETTO_REAL_SDK ON)
find_package(Threads REQUIRED)

if(ZQ7_PERFETTO_SDK_LIBRARY)
  if(NOT EXISTS ${ZQ7_PERFETTO_SDK_LIBRARY})
    message(FATAL_ERROR "ZQ7_PERFETTO_SDK_LIBRARY=${ZQ7_PERFETTO_SDK_LIBRARY} does not exist")
  endif()
  message(STATUS "Perfetto: SDK ${ZQ7_PERFETTO_SDK_DIR}, library reused from ${ZQ7_PERFETTO_SDK_LIBRARY}")
  add_library(perfetto_sdk SHARED IMPORTED GLOBAL)
  set_target_properties(perfetto_sdk PROPERTIES
    IMPORTED_LOCATION ${ZQ7_PERFETTO_SDK_LIBRARY}
    IMPORTED_SONAME libperfetto_sdk.so)
  target_include_directories(perfetto_sdk SYSTEM INTERFACE ${ZQ7_PERFETTO_SDK_DIR})
  target_link_libraries(perfetto_sdk INTERFACE Threads::Threads)
  target_compile_definitions(perfetto_sdk INTERFACE ZQ7_PERFETTO_REAL_SDK=1)
  return()
endif()

message(STATUS "Perfetto: SDK ${ZQ7_PERFETTO_SDK_DIR}")
# The SDK's one big source: built once per build folder, without the project's warning flags
# (it is not our code) and at -O2 whatever the build type, since it runs in every traced process.
add_library(perfetto_sdk SHARED ${ZQ7_PERFETTO_SDK_DIR}/perfetto.cc)
target_include_directories(perfetto_sdk SYSTEM PUBLIC ${ZQ7_PERFETTO_SDK_DIR})
target_compile_options(perfetto_sdk PRIVATE -O2 -g1 -w)
set_target_properties(perfetto_sdk PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host)
target_link_libraries(perfetto_sdk PUBLIC Threads::Threads)
target_compile_definitions(perfetto_sdk INTERFACE ZQ7_PERFETTO_REAL_SDK=1)
