#!/bin/sh
# Installs what is missing, builds the benchmarks (Release) in their own build folder, runs them
# and prints one table: each figure beside its yardstick from the same run, with the goal.
# Extra arguments go to the benchmark binary (for instance --benchmark_filter=md5).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build="${ZQ7_BENCH_BUILD_DIR:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZQ7_BUILD_BENCH=ON \
  -DZQ7_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zq7_bench
json="$build/bench/results.json"
"$build/bench/zq7_bench" \
  --benchmark_repetitions="${ZQ7_BENCH_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json \
  "$@" >"$build/bench/console.txt"
python3 bench/report.py "$json"
