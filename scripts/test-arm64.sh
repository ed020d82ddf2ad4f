#!/bin/sh
# Cross-builds the library, tools and tests for aarch64-linux-gnu (cmake/aarch64-linux-gnu.cmake)
# in build-arm64 and runs the suite with ctest under qemu-user.
# Usage: scripts/test-arm64.sh [gcc|clang]   (default gcc; ZQ7_ARM64_BUILD_DIR sets the folder)
# It shows the code builds without a warning for the target and behaves the same there. qemu on
# x86-64 keeps the host's stronger memory ordering, so it cannot show an ordering fault only
# Arm's weaker model allows: the TSan suite remains the check for that.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
compiler="${1:-gcc}"
case "$compiler" in gcc | clang) ;; *)
  echo "usage: $0 [gcc|clang]" >&2
  exit 2
  ;;
esac
./scripts/setup.sh arm64
. scripts/lib/build.sh

build="${ZQ7_ARM64_BUILD_DIR:-build-arm64}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
mkdir -p "$build"
log="$build/build.log"

# libbacktrace:arm64 (pulled in by libutils) needs an arm64 7z.so from /usr/lib/p7zip, and
# p7zip-full:arm64 cannot be installed beside the amd64 one: unpack it into a sysroot of the
# build, for the linker and for qemu (QEMU_LD_PREFIX, which the tests' child programs inherit).
sysroot="$build/sysroot"
if [ ! -e "$sysroot/usr/lib/p7zip/7z.so" ]; then
  rm -rf "$build/debs" "$sysroot"
  mkdir -p "$build/debs" "$sysroot"
  if ! { (cd "$build/debs" && apt-get download p7zip-full:arm64) &&
         dpkg -x "$build"/debs/p7zip-full_*_arm64.deb "$sysroot"; } >"$log" 2>&1; then
    zq7_fail_with_log "$log" "test-arm64: could not unpack p7zip-full:arm64"
  fi
fi
export QEMU_LD_PREFIX="$sysroot"

# Test discovery runs the test binaries (under qemu) during the build.
zq7_build test-arm64 "$build" all tests \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DZQ7_CROSS_COMPILER="$compiler" -DZQ7_PERFETTO_SDK_DIR= \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$sysroot/usr/lib/p7zip" \
  -DCMAKE_SHARED_LINKER_FLAGS="-Wl,-rpath-link,$sysroot/usr/lib/p7zip"
ctest --test-dir "$build" --output-on-failure -j "${ZQ7_TEST_JOBS:-$(nproc)}"
