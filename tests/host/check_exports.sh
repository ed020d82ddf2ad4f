#!/bin/sh
# Fails when the library exports a defined symbol outside its interface.
set -eu
lib="$1"
allowed='^(MD5(Init|Update|Final|Transform)$|(typeinfo for |typeinfo name for |vtable for |VTT for )?(ZQ7|FrameRate::|ThroughputFps::)|getOppTable\(|getCyclePerKbits\(|getVP9PreEntFwInCycle\(|getAV1PreEntFwInCycle\(|supportDynamicClockScaling\(|updateGraphicBufferLayout\(|perfetto::internal::(kCategories|kCategoryRegistry|g_category_state_storage))'
symbols=$(nm -D --defined-only "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | c++filt)
bad=$(printf '%s\n' "$symbols" | grep -Ev "$allowed" | grep -v '^LIBZQ7\|^$' || true)
if [ -n "$bad" ]; then
  echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
# The media utilities' entry points must be there, the MD5 functions under their plain C names.
for required in '^MD5Init$' '^MD5Update$' '^MD5Final$' '^MD5Transform$' '^FrameRate::get(' \
                '^ThroughputFps::get(' '^updateGraphicBufferLayout('; do
  printf '%s\n' "$symbols" | grep -q "$required" || {
    echo "missing export: $required"; exit 1; }
done
echo "exports ok: $(printf '%s\n' "$symbols" | grep -c .) symbols"
