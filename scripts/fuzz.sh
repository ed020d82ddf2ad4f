#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan, in build-fuzz) and runs each one for a
# short bounded time, starting from its seed corpus in the repository.
# Usage: scripts/fuzz.sh [seconds per fuzzer] [fuzzer name...]   (all fuzzers when none is named)
#   ZQ7_FUZZ_SECONDS  seconds per fuzzer when no argument is given (default 60)
#   ZQ7_FUZZ_MAX_LEN  the largest input tried, in bytes
#   ZQ7_FUZZ_RSS_MB   the memory an input may take before it counts as a failure, in MB
#                     (both default to the bounds the seeds' replay in ctest uses too: see
#                     cmake/Fuzzing.cmake)
# New inputs go to build-fuzz/fuzz/corpus/<name>/, crashes to build-fuzz/fuzz/artifacts/; the seed
# corpora are only read. A crash, a leak, a sanitizer report or a timeout fails the run. Build
# output goes to build-fuzz/build.log, shown only when the build fails.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
. scripts/lib/build.sh

# A first argument of digits is the time; any other argument names a fuzzer.
seconds="${ZQ7_FUZZ_SECONDS:-60}"
case "${1:-}" in
"" | *[!0-9]*) ;;
*)
    seconds="$1"
    shift
    ;;
esac
build=build-fuzz
out="$build/fuzz"

CC=clang CXX=clang++ zq7_build fuzz "$build" all fuzzers \
    -DZQ7_SANITIZE=address,undefined -DZQ7_BUILD_FUZZERS=ON -DZQ7_BUILD_TESTS=OFF \
    -DZQ7_BUILD_TOOLS=OFF
read -r rss_mb max_len <"$out/limits.txt"
rss_mb="${ZQ7_FUZZ_RSS_MB:-$rss_mb}"
max_len="${ZQ7_FUZZ_MAX_LEN:-$max_len}"
for name in "$@"; do
    if ! grep -q "^$name " "$out/fuzzers.txt"; then
        echo "fuzz: no fuzzer named '$name'; there are: $(cut -d' ' -f1 "$out/fuzzers.txt" | tr '\n' ' ')" >&2
        exit 2
    fi
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$out/artifacts"
summary=""
status=0
while read -r name seeds; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ]; then
        case " $* " in *" $name "*) ;; *) continue ;; esac
    fi
    mkdir -p "$out/corpus/$name"
    log="$out/$name.log"
    echo "== $name: ${seconds}s from $seeds" >&2
    if "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb="$rss_mb" \
        -malloc_limit_mb="$rss_mb" -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "$seeds" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
        tail -n 60 "$log" >&2
    fi
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    summary="$summary$(printf '%-32s %-6s %12s executions' "$name" "$result" "${execs:-?}")
"
done <"$out/fuzzers.txt"

printf '%s' "$summary"
exit $status
