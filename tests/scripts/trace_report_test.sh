#!/bin/sh
# scripts/trace-report.sh on a trace whose figures are worked by hand (see the fixture), every way
# in and out of the script, and the traces it must call incomplete.
#   window 500000..5500000 ns = 5.000 ms
#   PreProc:   busy 400000 + 300000 = 0.700 ms = 14.0%; frames {1, 2}; pre n=2 [300000, 400000]
#   VCoreIdc1: busy (top level) 1000000 + 1000000 + 500000 = 2.500 ms = 50.0%; frames
#              {1000001, 1000002, 1000003} (the instant's record counts), session 1's; dec n=2
#              [200000, 400000]; vpu n=3 [500000, 1000000, 1000000]: p50 is rank ceil(1.5) = 2,
#              p95 rank ceil(2.85) = 3
# Usage: trace_report_test.sh PROTOC TOOLS_DIR   (exits 77, skipped, without trace_processor)
set -eu
protoc="$1"
tools="${ZQ7_PERFETTO_TOOLS:-${2:-}}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
report="$root/scripts/trace-report.sh"
. "$root/tests/trace/lib.sh"
need_tools trace_processor_shell
export ZQ7_PERFETTO_TOOLS="$tools"
encode() {  # textproto, trace, what: a Perfetto trace from its text form
    "$protoc" --encode=perfetto.protos.Trace -I "$root/host/perfetto/protos" \
        "$root/host/perfetto/protos/perfetto_trace.proto" <"$1" >"$2" || fail "encoding $3"
}

encode "$here/trace_report_fixture.textproto" "$dir/fixture.pftrace" "the fixture"

text=$("$report" "$dir/fixture.pftrace") || fail "trace-report.sh"
expected='window: 5.000 ms
PreProc (tid 12): busy 0.700 ms, 14.0% of the window, 2 frames
  stage   count     p50 ms     p95 ms     max ms
  pre         2      0.300      0.400      0.400
VCoreIdc1 (tid 11, session 1: dec, decoder h264 1280x720): busy 2.500 ms, 50.0% of the window, 3 frames
  stage   count     p50 ms     p95 ms     max ms
  dec         2      0.200      0.400      0.400
  vpu         3      1.000      1.000      1.000'
[ "$text" = "$expected" ] || fail "report:
$text
expected:
$expected"

"$report" --json "$dir/fixture.pftrace" >"$dir/report.json" ||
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
assert idc1["session"] == {"number": 1, "name": "dec, decoder h264 1280x720"}, idc1
assert pre["session"] is None, pre
stages = {s["stage"]: (s["count"], s["p50_ns"], s["p95_ns"], s["max_ns"]) for s in idc1["stages"]}
assert stages == {"dec": (2, 200000, 400000, 400000), "vpu": (3, 1000000, 1000000, 1000000)}, stages
assert [(s["stage"], s["count"]) for s in pre["stages"]] == [("pre", 2)], pre["stages"]
PY

# The same figures whatever way the trace comes in: after "--", from standard input, with the
# tools named by --tools DIR and --tools=DIR.
cp "$dir/fixture.pftrace" "$dir/-fixture.pftrace"
for way in "-- $dir/-fixture.pftrace" "- <$dir/fixture.pftrace" \
           "--tools $ZQ7_PERFETTO_TOOLS $dir/fixture.pftrace" \
           "--tools=$ZQ7_PERFETTO_TOOLS $dir/fixture.pftrace"; do
    got=$(eval "\"\$report\" $way") || fail "trace-report.sh $way"
    [ "$got" = "$text" ] || fail "trace-report.sh $way: $got"
done

# Refusals: exit 2 and one line on standard error that says why, nothing on standard output.
: >"$dir/empty.pftrace"
echo "not a trace" >"$dir/text.pftrace"
echo '{"traceEvents": []}' >"$dir/json.pftrace"
mkdir "$dir/folder"
while IFS='|' read -r args why; do
    status=0
    eval "\"\$report\" $args" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
    [ "$status" = 2 ] || fail "trace-report.sh $args: status $status, expected 2"
    [ ! -s "$dir/out" ] || fail "trace-report.sh $args wrote: $(cat "$dir/out")"
    [ "$(wc -l <"$dir/err")" = 1 ] || fail "trace-report.sh $args: not one line: $(cat "$dir/err")"
    grep -q -- "$why" "$dir/err" || fail "trace-report.sh $args: '$(cat "$dir/err")' lacks '$why'"
done <<EOF2
$dir/missing.pftrace|missing.pftrace: No such file or directory
$dir/folder|folder: Is a directory
$dir/empty.pftrace|empty.pftrace: not a Perfetto trace (the file is empty)
$dir/text.pftrace|text.pftrace: not a Perfetto trace
$dir/json.pftrace|json.pftrace: not a Perfetto protobuf trace
- |standard input: not a Perfetto trace (the input is empty)
|give one trace file (see trace-report.sh --help)
$dir/fixture.pftrace $dir/fixture.pftrace|give one trace file
--frobnicate $dir/fixture.pftrace|unknown option --frobnicate (see trace-report.sh --help)
--json=yes $dir/fixture.pftrace|--json takes no value
--tools|--tools needs a folder
--tools $dir/folder $dir/fixture.pftrace|no trace_processor_shell in $dir/folder
EOF2

# --help and --version: exit 0, on standard output.
"$report" --help >"$dir/out" 2>"$dir/err" || fail "--help failed"
grep -q "^usage: trace-report.sh" "$dir/out" && [ ! -s "$dir/err" ] || fail "--help: $(cat "$dir/out" "$dir/err")"
version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ "$("$report" --version)" = "trace-report (libzq7_utils) $version" ] || fail "--version: $("$report" --version)"

# A trace that is not whole: the figures still come, marked, and exit 1 with the counts. Each
# case is the fixture with one fault: a slice end dropped (PreProc's pre(2) never ends); a packet
# that needs its sequence's incremental state right after one that was lost (the importer skips
# it); the service's statistics saying that a writer lost packets.
sed '/timestamp: 2800000 track_event/d' "$here/trace_report_fixture.textproto" >"$dir/unended.textproto"
sed 's/^packet { trusted_packet_sequence_id: 2 timestamp: 3000000 /packet { trusted_packet_sequence_id: 2 previous_packet_dropped: true sequence_flags: 2 timestamp: 3000000 /' \
    "$here/trace_report_fixture.textproto" >"$dir/lost.textproto"
grep -q previous_packet_dropped "$dir/lost.textproto" || fail "the loss case did not apply"
for case in unended lost; do
    encode "$dir/$case.textproto" "$dir/$case.pftrace" "the $case case"
done
echo 'packet { trusted_packet_sequence_id: 1 trace_stats { buffer_stats { trace_writer_packet_loss: 3 } } }' |
    "$protoc" --encode=zq7test.Trace -I "$here" "$here/trace_stats.proto" >"$dir/stats.bin" ||
    fail "encoding the statistics"
cat "$dir/fixture.pftrace" "$dir/stats.bin" >"$dir/dropped.pftrace"  # a trace is its packets
while IFS='|' read -r case why; do
    status=0
    "$report" "$dir/$case.pftrace" >"$dir/out" 2>"$dir/err" || status=$?
    [ "$status" = 1 ] || fail "$case: status $status, expected 1 ($(cat "$dir/err"))"
    grep -q "^window: .* (an incomplete trace: these figures cover only what survived)$" "$dir/out" ||
        fail "$case: the window is not marked: $(head -1 "$dir/out")"
    [ "$(wc -l <"$dir/err")" = 1 ] && grep -q -- "$case.pftrace: incomplete trace: .*$why" "$dir/err" ||
        fail "$case: '$(cat "$dir/err")' lacks '$why'"
    status=0
    "$report" --json "$dir/$case.pftrace" >"$dir/out.json" 2>/dev/null || status=$?
    [ "$status" = 1 ] || fail "$case --json: status $status"
    python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert not r["complete"], r' \
        "$dir/out.json" || fail "$case --json does not say it is incomplete"
done <<EOF2
unended|1 slice never ended
lost|1 packet_skipped_seq_needs_incremental_state_invalid
dropped|3 traced_buf_trace_writer_packet_loss
EOF2
python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); assert r["complete"] and not r["problems"] and r["unended_slices"] == 0, r' \
    "$dir/report.json" || fail "the whole fixture is not reported complete"

# Standard output: a reader that goes away early ends it quietly; a full one is an error.
{ "$report" "$dir/fixture.pftrace" 2>"$dir/err"; } | true
[ ! -s "$dir/err" ] || fail "a closed pipe gave: $(cat "$dir/err")"
if [ -e /dev/full ]; then
    status=0
    "$report" "$dir/fixture.pftrace" >/dev/full 2>"$dir/err" || status=$?
    [ "$status" = 1 ] && [ "$(cat "$dir/err")" = "trace-report: standard output: No space left on device" ] ||
        fail "a full standard output: status $status, $(cat "$dir/err")"
fi
