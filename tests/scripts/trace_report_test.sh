#!/bin/sh
# scripts/trace-report.sh on a trace whose figures are worked by hand (see the fixture):
#   window 500000..5500000 ns = 5.000 ms
#   PreProc:   busy 400000 + 300000 = 0.700 ms = 14.0%; frames {1, 2}; pre n=2 [300000, 400000]
#   VCoreIdc1: busy (top level) 1000000 + 1000000 + 500000 = 2.500 ms = 50.0%; frames {1, 2, 3}
#              (the instant's record counts); dec n=2 [200000, 400000]; vpu n=3 [500000,
#              1000000, 1000000]: p50 is rank ceil(1.5) = 2, p95 rank ceil(2.85) = 3
# Usage: trace_report_test.sh PROTOC TOOLS_DIR   (exits 77, skipped, without trace_processor)
set -eu
protoc="$1"
export ZQ7_PERFETTO_TOOLS="${ZQ7_PERFETTO_TOOLS:-$2}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
if [ ! -x "$ZQ7_PERFETTO_TOOLS/trace_processor_shell" ]; then
    echo "skipped: no trace_processor_shell in $ZQ7_PERFETTO_TOOLS (set ZQ7_PERFETTO_TOOLS)"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

"$protoc" --encode=perfetto.protos.Trace -I "$root/host/perfetto/protos" \
    "$root/host/perfetto/protos/perfetto_trace.proto" \
    <"$here/trace_report_fixture.textproto" >"$dir/fixture.pftrace" || fail "encoding the fixture"

text=$("$root/scripts/trace-report.sh" "$dir/fixture.pftrace") || fail "trace-report.sh"
expected='window: 5.000 ms
PreProc (tid 12): busy 0.700 ms, 14.0% of the window, 2 frames
  stage   count     p50 ms     p95 ms     max ms
  pre         2      0.300      0.400      0.400
VCoreIdc1 (tid 11): busy 2.500 ms, 50.0% of the window, 3 frames
  stage   count     p50 ms     p95 ms     max ms
  dec         2      0.200      0.400      0.400
  vpu         3      1.000      1.000      1.000'
[ "$text" = "$expected" ] || fail "report:
$text
expected:
$expected"

"$root/scripts/trace-report.sh" --json "$dir/fixture.pftrace" >"$dir/report.json" ||
    fail "trace-report.sh --json"
python3 - "$dir/report.json" <<'PY' || fail "the JSON report"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["window"] == {"start_ns": 500000, "duration_ns": 5000000}, report["window"]
got = {(t["thread"], t["tid"]): t for t in report["tracks"]}
assert set(got) == {("PreProc", 12), ("VCoreIdc1", 11)}, got.keys()
pre, idc1 = got[("PreProc", 12)], got[("VCoreIdc1", 11)]
assert (pre["busy_ns"], pre["frames"], pre["share"]) == (700000, 2, 0.14), pre
assert (idc1["busy_ns"], idc1["frames"], idc1["share"]) == (2500000, 3, 0.5), idc1
stages = {s["stage"]: (s["count"], s["p50_ns"], s["p95_ns"], s["max_ns"]) for s in idc1["stages"]}
assert stages == {"dec": (2, 200000, 400000, 400000), "vpu": (3, 1000000, 1000000, 1000000)}, stages
assert [(s["stage"], s["count"]) for s in pre["stages"]] == [("pre", 2)], pre["stages"]
PY

# A file that is not a trace: one error, a failure status.
echo "not a trace" >"$dir/bad.pftrace"
if "$root/scripts/trace-report.sh" "$dir/bad.pftrace" >"$dir/bad.out" 2>&1; then
    fail "a file that is not a trace was reported: $(cat "$dir/bad.out")"
fi
