# What the install and package tests check of an installed zq7sim, sourced by both. They set
# $build (the build tree), $scratch (their scratch folder) and fail().

# loaded_from ROOT PROGRAM: fails unless each of the project's libraries the program loads comes
# from ROOT, and nothing from the build tree or the source tree.
loaded_from() {
    LD_TRACE_LOADED_OBJECTS=1 "$2" >"$scratch/loaded" 2>&1 || {
        cat "$scratch/loaded" >&2
        fail "$2 does not load"
    }
    source_tree="$(cd "$(dirname "$0")/../.." && pwd)"
    if grep -e "$build" -e "$source_tree/" -e 'not found' "$scratch/loaded" >&2; then
        fail "$2 loads the above from outside $1"
    fi
    for lib in libzq7_utils.so.1 libzq7_vdi_vpu.so libzq7_log.so libdmabufheap.so libperfetto_sdk.so; do
        grep -q "$lib => $1/" "$scratch/loaded" || {
            cat "$scratch/loaded" >&2
            fail "$2 does not load $lib from $1"
        }
    done
}

# same_as_built PROGRAM SCENARIO: fails unless PROGRAM prints for SCENARIO what the built zq7sim
# prints.
same_as_built() {
    "$build/tools/zq7sim" "$2" >"$scratch/built.txt" 2>&1 || fail "the built zq7sim failed"
    "$1" "$2" >"$scratch/installed.txt" 2>&1 || {
        cat "$scratch/installed.txt" >&2
        fail "$1 failed"
    }
    cmp -s "$scratch/built.txt" "$scratch/installed.txt" || {
        diff "$scratch/built.txt" "$scratch/installed.txt" >&2 || true
        fail "$1 prints something else than the built zq7sim"
    }
}
