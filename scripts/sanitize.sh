#!/bin/sh
# Builds the whole test suite with clang under the sanitizers and runs it with ctest:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer included), in build-asan
#   tsan  ThreadSanitizer, in build-tsan
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all)
# Any sanitizer report fails the test that raised it, and so the run. Build output goes to
# <build>/build.log, shown only when the build fails. ZQ7_TEST_JOBS sets how many tests run at
# once (default: one per core).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
. scripts/lib/build.sh

which="${1:-all}"
jobs="${ZQ7_TEST_JOBS:-$(nproc)}"
supp="$(pwd)/scripts/sanitizers"

# Reports name functions (which the suppressions match) through clang's own symbolizer.
symbolizer="$(clang -print-prog-name=llvm-symbolizer)"
[ -x "$symbolizer" ] || symbolizer="$(command -v llvm-symbolizer || true)"
symbolize=""
if [ -n "$symbolizer" ]; then
    export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
    symbolize="external_symbolizer_path=$symbolizer:"
fi

# Reports abort the process (halt_on_error / -fno-sanitize-recover) so ctest sees a failure.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="${symbolize}halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"

# The Perfetto SDK of the plain build (scripts/test.sh) is used here too. ASan and UBSan work with
# an uninstrumented library, so that build reuses the plain build's libperfetto_sdk.so instead of
# compiling perfetto.cc again; TSan must see the SDK's own atomics and locks, so its build
# compiles the SDK instrumented.
plain="${ZQ7_BUILD_DIR:-build}"
sdk_args=""
[ ! -f "$plain/CMakeCache.txt" ] ||
    sdk_args="-DZQ7_PERFETTO_SDK_DIR=$(zq7_cached "$plain" ZQ7_PERFETTO_SDK_DIR)"
plain_sdk_library="$(zq7_real_sdk_library "$plain")"

run_suite() {
    name="$1"
    sanitizers="$2"
    build="build-$name"
    echo "== $name ($sanitizers): $build" >&2
    reuse=""
    [ "$name" != asan ] || reuse="$plain_sdk_library"
    CC=clang CXX=clang++ zq7_build sanitize "$build" all tests \
        -DZQ7_SANITIZE="$sanitizers" -DZQ7_BUILD_TESTS=ON $sdk_args \
        "-DZQ7_PERFETTO_SDK_LIBRARY=$reuse"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

case "$which" in
asan) run_suite asan address,undefined ;;
tsan) run_suite tsan thread ;;
all)
    run_suite asan address,undefined
    run_suite tsan thread
    ;;
*)
    echo "usage: $0 [asan|tsan|all]" >&2
    exit 2
    ;;
esac
