#!/bin/sh
# Records the library's exports in tests/host/exports.txt, which the suite compares with the
# built library (ExportedSymbols.matchTheCommittedList): run it when an export is added or
# removed on purpose, and commit the list with the change (a removed or changed export also
# bumps the SOVERSION, the major of the project version in CMakeLists.txt).
# Usage: scripts/update-exports.sh [build folder]   (default build, or $ZQ7_BUILD_DIR)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${ZQ7_BUILD_DIR:-build}}"
"$root/scripts/setup.sh"
[ -f "$build/CMakeCache.txt" ] || {
    echo "update-exports: no configured build in $build (run scripts/test.sh first)" >&2
    exit 2
}
. "$root/scripts/lib/build.sh"
zq7_build_target update-exports "$build" zq7_utils
lib="$build/libzq7_utils.so"
list="$root/tests/host/exports.txt"
"$root/tests/host/check_exports.sh" --list "$lib" >"$list.new"
if cmp -s "$list" "$list.new"; then
    rm -f "$list.new"
    exit 0
fi
diff -u "$list" "$list.new" || true
mv "$list.new" "$list"
echo "update-exports: wrote tests/host/exports.txt" >&2
