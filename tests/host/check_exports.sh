#!/bin/sh
# Fails when the library exports a defined symbol that its version script does not let out, or
# lacks one of the entry points the HAL needs. The allowed names come from the version script.
# Usage: check_exports.sh LIBRARY VERSION_SCRIPT
set -eu
lib="$1"
map="$2"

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

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$3 != "" { print $3 }' >"$tmp/raw"
c++filt <"$tmp/raw" >"$tmp/demangled"
symbols=$(cat "$tmp/demangled")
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
    printf '%s\n' "$symbols" | grep -q "$required" || {
        echo "missing export: $required"; exit 1; }
done
