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
zq7_build_log_name=run-sim-build.log
zq7_source_dir="$root"
. "$root/scripts/lib/build.sh"
zq7_build run-sim "$build" zq7sim tools
exec "$build/tools/zq7sim" "$@"
