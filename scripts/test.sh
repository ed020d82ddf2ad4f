#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite: the plain build,
# then the clang ASan+UBSan and TSan builds (scripts/sanitize.sh), the aarch64 cross build under
# qemu-user (scripts/test-arm64.sh) and a short run of every fuzzer (scripts/fuzz.sh).
# ZQ7_TEST_QUICK=1 runs only the plain suite, for development.
# Build output goes to <build>/build.log, shown only when the build fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build="${ZQ7_BUILD_DIR:-build}"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "test: the build failed (log: $log)" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
[ "${ZQ7_TEST_QUICK:-0}" = 1 ] && exit 0
./scripts/sanitize.sh all
./scripts/test-arm64.sh
./scripts/fuzz.sh
