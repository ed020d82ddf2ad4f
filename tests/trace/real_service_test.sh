#!/bin/sh
# The trace the way a device records it: the platform's tracing service (traced) on private
# sockets, its command-line recorder (perfetto) and a producer process that drives ZQ7Trace
# through the system backend; then trace_processor checks the file with SQL.
# Usage: real_service_test.sh PRODUCER TOOLS_DIR   (ZQ7_PERFETTO_TOOLS overrides TOOLS_DIR)
# Exits 77 (skipped, one line) when the tools are absent.
set -eu
producer="$1"
tools="${ZQ7_PERFETTO_TOOLS:-$2}"
for tool in traced perfetto trace_processor_shell; do
    if [ ! -x "$tools/$tool" ]; then
        echo "skipped: no $tool in $tools (set ZQ7_PERFETTO_TOOLS)"
        exit 77
    fi
done

dir=$(mktemp -d)
pids=""
# Every process started here is stopped here, whatever way the test ends; each also runs under a
# time limit of its own, shorter than the test's, so that none outlives a test that is killed.
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
    echo "FAIL: $*"
    for log in "$dir"/*.log; do echo "--- $log"; cat "$log"; done
    exit 1
}
wait_for() {  # condition, what
    n=0
    until eval "$1"; do
        n=$((n + 1))
        [ "$n" -le 600 ] || fail "timed out waiting for $2"
        sleep 0.05
    done
}

export PERFETTO_PRODUCER_SOCK_NAME="$dir/producer" PERFETTO_CONSUMER_SOCK_NAME="$dir/consumer"
timeout 90 "$tools/traced" >"$dir/traced.log" 2>&1 &
pids="$pids $!"
wait_for '[ -S "$dir/producer" ] && [ -S "$dir/consumer" ]' "traced's sockets"

timeout 60 "$producer" >"$dir/producer.out" 2>"$dir/producer.log" &
producer_pid=$!
pids="$pids $producer_pid"

cat >"$dir/config.txt" <<'CONFIG'
buffers { size_kb: 8192 fill_policy: DISCARD }
data_sources { config { name: "track_event" track_event_config { enabled_categories: "vpu" } } }
duration_ms: 4000
CONFIG
timeout 60 "$tools/perfetto" --txt -c "$dir/config.txt" -o "$dir/trace.pftrace" \
    >"$dir/perfetto.log" 2>&1 &
perfetto_pid=$!
pids="$pids $perfetto_pid"
wait "$perfetto_pid" || fail "perfetto exited with status $?"
wait "$producer_pid" || fail "the producer exited with status $?"
{ read -r word base tick && read -r smb smbKb; } <"$dir/producer.out" ||
    fail "the producer printed no base"
[ "$word" = base ] && [ "$tick" = 2000 ] || fail "unexpected base line: $word $base $tick"
# The buffer shared with the service is the size the library asks for.
[ "$smb" = smb ] && [ "$smbKb" = 1024 ] || fail "shared buffer: $smb $smbKb KiB, not 1024"

query() {
    "$tools/trace_processor_shell" -q /dev/stdin "$dir/trace.pftrace" 2>"$dir/tp.log" |
        tail -n +2 | tr -d '"'
}
slices=$(query <<SQL
SELECT t.name, s.name, s.ts - $base, s.dur FROM slice s
JOIN thread_track tt ON s.track_id = tt.id JOIN thread t USING (utid)
ORDER BY t.name, s.ts, s.name;
SQL
)
expected='PreProc,pre(7),-1100000,90000
VCoreIdc1,hostCmdS(7),-1000000,0
VCoreIdc1,vpu(7),-995000,995000
VCoreIdc1,dec(7),-990000,890000
VCoreIdc1,hostCmdE(7),10000,0
VCoreIdc2,vpu(8),100000,300000'
[ "$slices" = "$expected" ] || fail "slices (thread, name, ts - base, dur):
$slices
expected:
$expected"

problems=$(query <<'SQL'
SELECT name || ' ' || idx || ' ' || severity || ' ' || value FROM stats
WHERE severity IN ('error', 'data_loss') AND value > 0
UNION ALL SELECT 'unfinished slice ' || name FROM slice WHERE dur = -1;
SQL
)
[ -z "$problems" ] || fail "the importer reports: $problems"
