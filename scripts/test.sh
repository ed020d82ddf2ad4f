#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite: the plain build,
# then the clang ASan+UBSan and TSan builds (scripts/sanitize.sh) and a short run of every fuzzer
# (scripts/fuzz.sh). ZQ7_TEST_QUICK=1 runs only the plain suite and the clang build, for
# development.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build="${ZQ7_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# Everything again with clang, for its lock analysis (-Wthread-safety, cmake/Warnings.cmake).
CC=clang CXX=clang++ cmake -S . -B "$build-clang" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build-clang"
[ "${ZQ7_TEST_QUICK:-0}" = 1 ] && exit 0
./scripts/sanitize.sh all
./scripts/fuzz.sh
