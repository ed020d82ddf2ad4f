# Cross build for 64-bit Arm Linux with Debian's cross toolchain and multiarch arm64 libraries:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake [-DZQ7_CROSS_COMPILER=clang] ...
# gcc (aarch64-linux-gnu-gcc) by default; clang targets aarch64-linux-gnu with the same sysroot
# and binutils. Programs of the build (test discovery, ctest) run through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZQ7_CROSS_TRIPLE aarch64-linux-gnu)

set(ZQ7_CROSS_COMPILER gcc CACHE STRING "Compiler of the aarch64 cross build: gcc or clang")
set_property(CACHE ZQ7_CROSS_COMPILER PROPERTY STRINGS gcc clang)
if(ZQ7_CROSS_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${ZQ7_CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${ZQ7_CROSS_TRIPLE})
elseif(ZQ7_CROSS_COMPILER STREQUAL "gcc")
  set(CMAKE_C_COMPILER ${ZQ7_CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${ZQ7_CROSS_TRIPLE}-g++)
else()
  message(FATAL_ERROR "ZQ7_CROSS_COMPILER must be gcc or clang, not '${ZQ7_CROSS_COMPILER}'")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${ZQ7_CROSS_TRIPLE})

# Multiarch: the arm64 libraries sit under / (/usr/lib/aarch64-linux-gnu, /usr/include), the
# toolchain's own under /usr/aarch64-linux-gnu. Programs (protoc) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${ZQ7_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Without it, FindOpenSSL and friends would take the build machine's libraries.
set(PKG_CONFIG_EXECUTABLE ${ZQ7_CROSS_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config of the target")

find_program(ZQ7_QEMU_AARCH64 qemu-aarch64)
if(ZQ7_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ7_QEMU_AARCH64})
endif()
