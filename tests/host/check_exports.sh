#!/bin/sh
# Fails when the library exports a defined symbol that its version script does not let out, or
# lacks one of the entry points the HAL needs. The allowed names come from the version script.
# With a list of exports (tests/host/exports.txt) it also fails when an export is added to or
# removed from the list, and when a pattern of the version script lets out nothing of the list.
# With --list it prints the exports as that list keeps them (scripts/update-exports.sh writes it).
# Usage: check_exports.sh LIBRARY VERSION_SCRIPT [EXPORT_LIST]
#        check_exports.sh --list LIBRARY
set -eu

# The defined dynamic symbols of a library, under the names the linker sees (stops the script
# when nm cannot read it, rather than giving an empty list).
symbols_of() {
    dynamic=$(nm -D --defined-only "$1")
    printf '%s\n' "$dynamic" | awk '$3 != "" { print $3 }'
}
# Demangled symbols as the list keeps them: sorted, one a line.
as_list() {
    LC_ALL=C sort -u
}

listing=0
if [ "${1:-}" = --list ]; then
    [ $# -eq 2 ] || { echo "usage: check_exports.sh --list LIBRARY" >&2; exit 2; }
    listing=1
    lib="$2"
else
    lib="$1"
    map="$2"
    list="${3:-}"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
symbols_of "$lib" >"$tmp/raw"
c++filt <"$tmp/raw" >"$tmp/demangled"
if [ "$listing" = 1 ]; then
    as_list <"$tmp/demangled"
    exit 0
fi

# The global patterns of one language block ("C" or "C++") of the version script, as one
# anchored extended regular expression.
allowed() {
    tr '\n' '\001' <"$map" | sed 's,/\*[^*]*\*/,,g' | tr '\001' '\n' | awk -v want="$1" '
        /global:/ { global = 1; next }
        /local:/ { global = 0 }
        global && /extern "C\+\+"/ { lang = "C++"; next }
        global && /extern "C"/ { lang = "C"; next }
        global && /}/ { lang = ""; next }
        global && lang == want && /;/ { gsub(/[ \t;]/, ""); if ($0 != "") print }' |
        sed 's/[].[^$+(){}|\\]/\\&/g; s/\*/.*/g; s/?/./g' | paste -sd '|' | sed 's/.*/^(&)$/'
}
c_allowed=$(allowed C)
cxx_allowed=$(allowed C++)
[ "$c_allowed" != '^()$' ] && [ "$cxx_allowed" != '^()$' ] || {
    echo "no global patterns read from $map"; exit 1; }

# A symbol may leave under its plain name (extern "C") or its demangled one (extern "C++").
bad=$(paste "$tmp/raw" "$tmp/demangled" | while IFS="$(printf '\t')" read -r name demangled; do
    printf '%s\n' "$name" | grep -Eq "$c_allowed" && continue
    printf '%s\n' "$demangled" | grep -Eq "$cxx_allowed" && continue
    printf '%s\n' "$demangled"
done)
if [ -n "$bad" ]; then
    echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
# The entry points the HAL and the SDK's other users need: the MD5 functions under their plain C
# names, and the "vpu" category's table, registry and state in the SDK's default namespace.
for required in '^MD5Init$' '^MD5Update$' '^MD5Final$' '^MD5Transform$' '^FrameRate::get(' \
                '^ThroughputFps::get(' '^updateGraphicBufferLayout(' \
                '^perfetto::perfetto_track_event::internal::kCategories$' \
                '^perfetto::perfetto_track_event::internal::kCategoryRegistry$' \
                '^perfetto::perfetto_track_event::internal::g_category_state_storage$'; do
    grep -q "$required" "$tmp/demangled" || {
        echo "missing export: $required"; exit 1; }
done

[ -n "$list" ] || exit 0
as_list <"$tmp/demangled" >"$tmp/exports"
if ! diff -u --label "$list" --label "exported by $lib" "$list" "$tmp/exports" >"$tmp/diff"; then
    cat "$tmp/diff"
    echo "The exports changed ('-' gone, '+' new). A removed or changed export breaks what was"
    echo "built against libzq7_utils.so.1: bump the SOVERSION (the major of the project version"
    echo "in CMakeLists.txt) for that; an added one raises the minor. When the change is meant,"
    echo "record it in the list: scripts/update-exports.sh [build folder]"
    exit 1
fi
# Each global pattern of the version script lets out at least one listed symbol.
stale=$(for lang in C C++; do
    allowed "$lang" | sed 's/^\^(//; s/)\$$//' | tr '|' '\n' | while read -r pattern; do
        grep -Eq "^($pattern)\$" "$tmp/raw" "$tmp/exports" || printf '%s\n' "$pattern"
    done
done)
if [ -n "$stale" ]; then
    echo "version script patterns that let out nothing of $list:"; printf '%s\n' "$stale"; exit 1
fi
