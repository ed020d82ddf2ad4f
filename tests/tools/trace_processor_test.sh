#!/bin/sh
# The traces our programs write, through Perfetto's own importer (trace_processor): the sample
# trace of the trace tests and zq7sim's trace of its built-in scenario load without an error or
# a lost event, with the worker threads named and no slice left open; zq7sim's also has its
# counter tracks and the same slices and counters, relative to its first counter value, that the
# host layer gives (their digest below).
# Usage: trace_processor_test.sh TRACE_TESTS SAMPLE_TRACE ZQ7SIM TOOLS_DIR
#        (ZQ7_PERFETTO_TOOLS overrides TOOLS_DIR; exits 77, skipped, without trace_processor)
set -eu
trace_tests="$1"
sample="$2"
zq7sim="$3"
tools="${ZQ7_PERFETTO_TOOLS:-$4}"
tp="$tools/trace_processor_shell"
if [ ! -x "$tp" ]; then
    echo "skipped: no trace_processor_shell in $tools (set ZQ7_PERFETTO_TOOLS)"
    exit 77
fi
# The built-in scenario's slices and counters; from a host-layer build:
#   trace_processor_shell -q <the summary query below> trace | md5sum
expected_digest=bb8f1fd35658af0545efab3854a38def

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
query() {  # trace; SQL on stdin
    "$tp" -q /dev/stdin "$1" 2>"$dir/tp.log" || { cat "$dir/tp.log"; fail "trace_processor on $1"; }
}

check() {  # trace
    problems=$(query "$1" <<'SQL' | tail -n +2
SELECT name || ' ' || idx || ' ' || severity || ' ' || value FROM stats
WHERE severity IN ('error', 'data_loss') AND value > 0
UNION ALL SELECT 'unfinished slice ' || name FROM slice WHERE dur = -1;
SQL
)
    [ -z "$problems" ] || fail "$1: the importer reports: $problems"
    threads=$(query "$1" <<'SQL' | tail -n +2 | tr -d '"' | paste -sd ' '
SELECT DISTINCT t.name FROM slice s JOIN thread_track tt ON s.track_id = tt.id
JOIN thread t USING (utid) ORDER BY 1;
SQL
)
    [ "$threads" = "PreProc VCoreIdc1 VCoreIdc2" ] || fail "$1: slices on threads: $threads"
}

"$trace_tests" --gtest_filter='SampleTrace.*' >"$dir/sample.log" 2>&1 || {
    cat "$dir/sample.log"; fail "the sample trace test"; }
check "$sample"

"$zq7sim" --trace "$dir/sim.pftrace" >/dev/null || fail "zq7sim --trace"
check "$dir/sim.pftrace"
counters=$(query "$dir/sim.pftrace" <<'SQL' | tail -n +2 | tr -d '"' | paste -sd ','
SELECT ct.name FROM counter_track ct WHERE EXISTS (SELECT 1 FROM counter c WHERE c.track_id = ct.id)
ORDER BY 1;
SQL
)
expected_counters="VPU clock,VPU clock bitrate floor,VPU clock pixel-load choice"
expected_counters="$expected_counters,VPU read bandwidth avg,VPU read bandwidth peak"
expected_counters="$expected_counters,VPU write bandwidth avg,VPU write bandwidth peak"
[ "$counters" = "$expected_counters" ] || fail "counter tracks: $counters"
digest=$(query "$dir/sim.pftrace" <<'SQL' | md5sum | cut -d' ' -f1
SELECT t.name, s.name, s.ts - (SELECT MIN(ts) FROM counter), s.dur FROM slice s JOIN thread_track tt ON s.track_id = tt.id JOIN thread t USING (utid) ORDER BY 1, 3, 2;
SELECT ct.name, c.ts - (SELECT MIN(ts) FROM counter), c.value FROM counter c JOIN counter_track ct ON c.track_id = ct.id ORDER BY 1, 2;
SQL
)
[ "$digest" = "$expected_digest" ] || fail "zq7sim's slices and counters differ from the host layer's (digest $digest)"
