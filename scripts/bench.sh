#!/bin/sh
# Installs what is missing, builds the benchmarks (Release) in their own build folder, runs them
# and prints one table: each figure beside its yardstick from the same run, with the goal.
# Extra arguments go to the benchmark binary (for instance --benchmark_filter=md5).
# ZQ7_BENCH_REPETITIONS (default 5) sets the repetitions whose medians the table shows.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
zq7_build_log_name=bench-build.log
. scripts/lib/build.sh
build="${ZQ7_BENCH_BUILD_DIR:-build-bench}"
# On the host tracing layer: the trace and memory benchmarks measure its recorder.
# The memory rows run again on the real SDK below, with the zq7sim of that build.
zq7_build bench "$build" zq7_bench benchmarks -DCMAKE_BUILD_TYPE=Release -DZQ7_BUILD_BENCH=ON \
  -DZQ7_BUILD_TESTS=OFF -DZQ7_PERFETTO_SDK_DIR=

# The worker, the per-event and the memory rows again on the real Perfetto SDK when the plain
# build has it (-DZQ7_PERFETTO_SDK_DIR): a second build, which links the plain build's
# libperfetto_sdk.so when there is one.
sdk_build="$build-sdk"
plain="${ZQ7_BUILD_DIR:-build}"
sdk_dir="$(zq7_cached "$plain" ZQ7_PERFETTO_SDK_DIR)"
if [ -n "$sdk_dir" ]; then
  zq7_configure bench "$sdk_build" -DCMAKE_BUILD_TYPE=Release -DZQ7_BUILD_BENCH=ON \
    -DZQ7_BUILD_TESTS=OFF "-DZQ7_PERFETTO_SDK_DIR=$sdk_dir" \
    "-DZQ7_PERFETTO_SDK_LIBRARY=$(zq7_real_sdk_library "$plain")"
  zq7_build_target bench "$sdk_build" zq7_bench benchmarks
else
  echo "bench: the real Perfetto SDK's rows are not run (configure $plain with" \
    "-DZQ7_PERFETTO_SDK_DIR=<folder of perfetto.h and perfetto.cc>)" >&2
  sdk_build=""
fi

run() {  # build folder, then benchmark arguments
  dir="$1"
  shift
  "$dir/bench/zq7_bench" \
    --benchmark_repetitions="${ZQ7_BENCH_REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$dir/bench/results.json" --benchmark_out_format=json \
    "$@" >"$dir/bench/console.txt" 2>&1 ||
    zq7_fail_with_log "$dir/bench/console.txt" "bench: the benchmarks in $dir failed"
}
echo "running the benchmarks (about 4 minutes; raw output in $build/bench/console.txt)" >&2
run "$build" "$@"
sdk_json=""
if [ -n "$sdk_build" ]; then
  run "$sdk_build" --benchmark_filter='^(trace/(sdk_instant|worker)/|memory/)'
  sdk_json="$sdk_build/bench/results.json"
fi
python3 bench/report.py "$build/bench/results.json" $sdk_json
