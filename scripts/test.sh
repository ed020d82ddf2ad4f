#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite: the plain build,
# then the clang ASan+UBSan and TSan builds (scripts/sanitize.sh), the aarch64 cross build under
# qemu-user (scripts/test-arm64.sh) and a short run of every fuzzer (scripts/fuzz.sh).
# ZQ7_TEST_QUICK=1 runs only the plain suite and the clang build, for development.
# ZQ7_TEST_JOBS sets how many tests run at once (default: one per core), here and in the stages
# after it.
# Build output goes to <build>/build.log, shown only when a build fails; what the script says
# about itself goes to stderr.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
. scripts/lib/build.sh
build="${ZQ7_BUILD_DIR:-build}"

zq7_build test "$build" all tests
# Which Perfetto the suite runs on: configure's one line about it.
sed -n 's/^-- \(Perfetto: .*\)/test: \1/p' "$build/build.log" >&2
ctest --test-dir "$build" --output-on-failure -j "${ZQ7_TEST_JOBS:-$(nproc)}"
# Everything again with clang, for its lock analysis (-Wthread-safety, cmake/Warnings.cmake).
CC=clang CXX=clang++ zq7_build test "$build-clang" all tests
[ "${ZQ7_TEST_QUICK:-0}" = 1 ] && exit 0
./scripts/sanitize.sh all
./scripts/test-arm64.sh
./scripts/fuzz.sh
