#!/bin/sh
# The traces our programs write, through Perfetto's own importer (trace_processor): the sample
# trace of the trace tests and zq7sim's trace of its built-in scenario load without an error or
# a lost event, with the worker threads named and no slice left open; zq7sim's also has its
# counter tracks and the same slices and counters, relative to its first counter value, that the
# host layer gives (their digest below). Then zq7sim's recording where it can go wrong: 32
# sessions played much faster than real time keep every slice; a system recording whose traced
# is stopped or killed mid-run neither holds zq7sim nor costs its own trace anything; a trace
# file on a full file system fails the run with one line and leaves nothing behind.
# scripts/trace-report.sh is the judge of "whole" throughout.
# Usage: trace_processor_test.sh TRACE_TESTS SAMPLE_TRACE ZQ7SIM TOOLS_DIR
#        (ZQ7_PERFETTO_TOOLS overrides TOOLS_DIR; exits 77, skipped, without trace_processor)
set -eu
trace_tests="$1"
sample="$2"
zq7sim="$3"
tools="${ZQ7_PERFETTO_TOOLS:-${4:-}}"
. "$(dirname "$0")/../trace/lib.sh"
need_tools trace_processor_shell
# The built-in scenario's slices and counters; from a host-layer build:
#   trace_processor_shell -q <the summary query below> trace | md5sum
expected_digest=bb8f1fd35658af0545efab3854a38def

here="$(cd "$(dirname "$0")" && pwd)"
report="$here/../../scripts/trace-report.sh"
export ZQ7_PERFETTO_TOOLS="$tools"

check() {  # trace
    check_imported "$1"
    query "$1" <<'SQL'
SELECT DISTINCT t.name FROM slice s JOIN thread_track tt ON s.track_id = tt.id
JOIN thread t USING (utid) ORDER BY 1;
SQL
    threads=$(rows | paste -sd ' ')
    [ "$threads" = "PreProc VCoreIdc1 VCoreIdc2" ] || fail "$1: slices on threads: $threads"
    whole "$1"
}
whole() {  # trace: trace-report.sh finds nothing lost, skipped or left open
    "$report" "$1" >/dev/null 2>"$dir/report.err" || fail "$1: $(cat "$dir/report.err")"
}

"$trace_tests" --gtest_filter='SampleTrace.*' >"$dir/sample.log" 2>&1 || {
    cat "$dir/sample.log"; fail "the sample trace test"; }
check "$sample"

"$zq7sim" --trace "$dir/sim.pftrace" >/dev/null || fail "zq7sim --trace"
check "$dir/sim.pftrace"
query "$dir/sim.pftrace" <<'SQL'
SELECT ct.name FROM counter_track ct WHERE EXISTS (SELECT 1 FROM counter c WHERE c.track_id = ct.id)
ORDER BY 1;
SQL
counters=$(rows | paste -sd ',')
expected_counters="VPU clock,VPU clock bitrate floor,VPU clock pixel-load choice"
expected_counters="$expected_counters,VPU read bandwidth avg,VPU read bandwidth peak"
expected_counters="$expected_counters,VPU write bandwidth avg,VPU write bandwidth peak"
[ "$counters" = "$expected_counters" ] || fail "counter tracks: $counters"
query "$dir/sim.pftrace" <<'SQL'
SELECT t.name, s.name, s.ts - (SELECT MIN(ts) FROM counter), s.dur FROM slice s JOIN thread_track tt ON s.track_id = tt.id JOIN thread t USING (utid) ORDER BY 1, 3, 2;
SELECT ct.name, c.ts - (SELECT MIN(ts) FROM counter), c.value FROM counter c JOIN counter_track ct ON c.track_id = ct.id ORDER BY 1, 2;
SQL
digest=$(md5sum <"$dir/query.csv" | cut -d' ' -f1)
[ "$digest" = "$expected_digest" ] || fail "zq7sim's slices and counters differ from the host layer's (digest $digest)"

# 32 decoders of 1280x720 at 30 fps on two cores for 60 s, a trace larger than the service's
# buffer: every frame done, and each frame's five slices (hostCmdS, vpu, recon, filter, hostCmdE
# on its VCore track) in the trace, as the host layer writes them.
{
    printf '{ "name": "32 sessions", "duration": 60, "vpu": { "cores": 2 }, "sessions": ['
    i=0
    while [ $i -lt 32 ]; do
        [ $i = 0 ] || printf ','
        printf '{ "name": "s%d", "kind": "decoder", "codec": "h264", "width": 1280, "height": 720, "fps": 30, "bitrateKbps": 4000, "start": 0, "stop": 60 }' $i
        i=$((i + 1))
    done
    printf '] }\n'
} >"$dir/32.json"
slices() {  # trace: the number of slices on the VCore tracks, in $vcore_slices
    query "$1" <<'SQL'
SELECT COUNT(*) FROM slice s JOIN thread_track tt ON s.track_id = tt.id JOIN thread t USING (utid)
WHERE t.name GLOB 'VCoreIdc*';
SQL
    vcore_slices=$(rows)
}
"$zq7sim" "$dir/32.json" --json --trace "$dir/32.pftrace" >"$dir/32.out" || fail "zq7sim on 32 sessions"
done=$(python3 -c 'import json, sys; print(sum(s["frames"]["done"] for s in json.load(open(sys.argv[1]))["sessions"]))' \
    "$dir/32.out") || fail "zq7sim's JSON: $(head -c 300 "$dir/32.out")"
[ "$done" = 57600 ] || fail "32 sessions did $done frames, not 57600"
whole "$dir/32.pftrace"
slices "$dir/32.pftrace"
[ "$vcore_slices" = 288000 ] || fail "32 sessions: $vcore_slices slices, not 288000"
rm -f "$dir/32.pftrace"

# A system recording runs through traced beside zq7sim's own; traced stops (SIGSTOP) or dies
# (SIGKILL) once zq7sim is connected to it. zq7sim ends as usual and its own trace is whole.
for signal in STOP KILL; do
    run="$dir/system-$signal"
    mkdir "$run"
    start_traced "$run" 240
    start_perfetto "$run/system.pftrace" 4096 RING_BUFFER 120000
    sed 's/"duration": 60/"duration": 300/; s/"stop": 60/"stop": 300/g' "$dir/32.json" >"$run/long.json"
    "$zq7sim" "$run/long.json" --trace "$run/own.pftrace" >/dev/null 2>"$run/sim.err" &
    sim=$!
    sleep 1  # connected: the SDK's producer connects within milliseconds
    kill -"$signal" "$traced_pid"
    status=0
    wait "$sim" || status=$?
    kill -CONT "$traced_pid" 2>/dev/null || true
    [ "$status" = 0 ] || fail "traced ${signal}ped: zq7sim exited $status: $(cat "$run/sim.err")"
    whole "$run/own.pftrace"
    leftovers=$(cd "$run" && ls -A | grep "\.zq7sim-" || true)
    [ -z "$leftovers" ] || fail "traced ${signal}ped: left behind: $leftovers"
    stop_all
    rm -rf "$run"
done
unset PERFETTO_PRODUCER_SOCK_NAME PERFETTO_CONSUMER_SOCK_NAME

# A trace file that cannot be written whole: exit 1, one line that names the file and the
# reason, and nothing left that looks like a trace. Two ways, neither of which touches the
# machine's file systems: a file size limit on a regular file, and a private full device node.
mkdir "$dir/full"
status=0
prlimit --fsize=262144 "$zq7sim" --trace "$dir/full/sim.pftrace" >/dev/null 2>"$dir/full.err" ||
    status=$?
[ "$status" = 1 ] || fail "a file size limit: exit $status"
[ "$(cat "$dir/full.err")" = "zq7sim: error: $dir/full/sim.pftrace: cannot write the trace (File too large)" ] ||
    fail "a file size limit: $(cat "$dir/full.err")"
[ -z "$(ls -A "$dir/full")" ] || fail "a file size limit: left behind: $(ls -A "$dir/full")"
if mknod "$dir/full/dev" c 1 7 2>/dev/null; then
    status=0
    "$zq7sim" --trace "$dir/full/dev" >/dev/null 2>"$dir/full.err" || status=$?
    [ "$status" = 1 ] || fail "a full device: exit $status"
    [ "$(cat "$dir/full.err")" = "zq7sim: error: $dir/full/dev: cannot write the trace (No space left on device)" ] ||
        fail "a full device: $(cat "$dir/full.err")"
    [ -c "$dir/full/dev" ] || fail "a full device: the node was replaced"
    [ "$(ls -A "$dir/full")" = dev ] || fail "a full device: left behind: $(ls -A "$dir/full")"
else
    echo "note: no device node can be made here (not root); the full device case was not run"
fi
