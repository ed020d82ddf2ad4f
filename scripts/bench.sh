#!/bin/sh
# Installs what is missing, builds the benchmarks (Release) in their own build folder, runs them
# and prints one table: each figure beside its yardstick from the same run, with the goal.
# Extra arguments go to the benchmark binary (for instance --benchmark_filter=md5).
# ZQ7_BENCH_REPETITIONS (default 5) sets the repetitions whose medians the table shows.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build="${ZQ7_BENCH_BUILD_DIR:-build-bench}"
mkdir -p "$build"
log="$build/bench-build.log"
# On the host tracing layer: the trace benchmarks measure its recorder, through its control
# header. (ZQ7_SIM=<a zq7sim built on the real SDK> measures that one in the memory rows.)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ7_BUILD_BENCH=ON \
         -DZQ7_BUILD_TESTS=OFF -DZQ7_PERFETTO_SDK_DIR= &&
       cmake --build "$build" --target zq7_bench; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
json="$build/bench/results.json"
echo "running the benchmarks (about 3 minutes; raw output in $build/bench/console.txt)" >&2
"$build/bench/zq7_bench" \
  --benchmark_repetitions="${ZQ7_BENCH_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json \
  "$@" >"$build/bench/console.txt" 2>&1
python3 bench/report.py "$json"
