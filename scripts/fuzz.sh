#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan, in build-fuzz) and runs each one for a
# short bounded time, starting from its seed corpus in the repository.
# Usage: scripts/fuzz.sh [seconds per fuzzer] [fuzzer name...]
#   ZQ7_FUZZ_SECONDS  seconds per fuzzer when no argument is given (default 60)
# New inputs go to build-fuzz/fuzz/corpus/<name>/, crashes to build-fuzz/fuzz/artifacts/; the seed
# corpora are only read. A crash, a leak, a sanitizer report or a timeout fails the run.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

seconds="${1:-${ZQ7_FUZZ_SECONDS:-60}}"
[ $# -gt 0 ] && shift
build=build-fuzz
out="$build/fuzz"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZQ7_SANITIZE=address,undefined -DZQ7_BUILD_FUZZERS=ON -DZQ7_BUILD_TESTS=OFF \
    -DZQ7_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build"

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
    echo "== $name: ${seconds}s from $seeds"
    if "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$name-" "$out/corpus/$name" "$seeds" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
        tail -n 60 "$log"
    fi
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    summary="$summary$(printf '%-32s %-6s %12s executions' "$name" "$result" "${execs:-?}")
"
done <"$out/fuzzers.txt"

printf '%s' "$summary"
exit $status
