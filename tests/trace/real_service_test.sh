#!/bin/sh
# The trace the way a device records it: the platform's tracing service (traced) on private
# sockets, its command-line recorder (perfetto) and a producer process that drives ZQ7Trace
# through the system backend; then trace_processor checks the file with SQL.
# Usage: real_service_test.sh PRODUCER TOOLS_DIR   (ZQ7_PERFETTO_TOOLS overrides TOOLS_DIR)
# Exits 77 (skipped, one line) when the tools are absent.
set -eu
producer="$1"
tools="${ZQ7_PERFETTO_TOOLS:-${2:-}}"
. "$(dirname "$0")/lib.sh"
need_tools traced perfetto trace_processor_shell

start_traced "$dir" 90
timeout 60 "$producer" >"$dir/producer.out" 2>"$dir/producer.log" &
producer_pid=$!
pids="$pids $producer_pid"

start_perfetto "$dir/trace.pftrace" 8192 DISCARD 4000
wait "$perfetto_pid" || fail "perfetto exited with status $?"
wait "$producer_pid" || fail "the producer exited with status $?"
{ read -r word base tick && read -r smb smbKb; } <"$dir/producer.out" ||
    fail "the producer printed no base"
[ "$word" = base ] && [ "$tick" = 2000 ] || fail "unexpected base line: $word $base $tick"
# The buffer shared with the service is the size the library asks for.
[ "$smb" = smb ] && [ "$smbKb" = 1024 ] || fail "shared buffer: $smb $smbKb KiB, not 1024"

query "$dir/trace.pftrace" <<SQL
SELECT t.name, s.name, s.ts - $base, s.dur FROM slice s
JOIN thread_track tt ON s.track_id = tt.id JOIN thread t USING (utid)
ORDER BY t.name, s.ts, s.name;
SQL
slices=$(rows)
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

check_imported "$dir/trace.pftrace"
