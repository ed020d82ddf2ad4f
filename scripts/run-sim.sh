#!/bin/sh
# The main job: installs what is missing, builds, and runs zq7sim, the VPU workload simulator.
# Without arguments it plays the built-in scenario; every argument goes to zq7sim, for instance
#   ./scripts/run-sim.sh tools/scenarios/example.json --svg example.svg --trace example.pftrace
# Paths in the arguments are taken from the directory the script is run from.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZQ7_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
"$root/scripts/setup.sh"
mkdir -p "$build"
log="$build/run-sim-build.log"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target zq7sim; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-sim: the build failed (log: $log)" >&2
  exit 1
fi
exec "$build/tools/zq7sim" "$@"
