#!/bin/sh
# A codec-like process keeps handing records over while the platform's tracing service fails
# under it, recorded the way a device records (incremental state cleared every second):
#   stop     traced is stopped (SIGSTOP) for 6 s in the middle of a recording, then resumed;
#   stop-bare  the same, with a recording that never clears incremental state;
#   kill     traced is killed (SIGKILL) in the middle of a recording.
# The producer must keep feeding throughout (never blocked by the service), stay within its
# queues' bounds and exit 0. After a stall its records must come back whole, with or without the
# recording's clearing (the library's workers start their sequences afresh every second), and
# records lost meanwhile must show as loss in the trace's statistics or in the producer's own
# count of records it dropped. (The SDK does not connect again to a traced started anew, so a
# killed service ends the process's tracing.)
# Usage: real_service_fault_test.sh stop|stop-bare|kill PRODUCER TOOLS_DIR
# (ZQ7_PERFETTO_TOOLS overrides TOOLS_DIR)
# Exits 77 (skipped, one line) when the tools are absent.
set -eu
mode="$1"
producer="$2"
tools="${ZQ7_PERFETTO_TOOLS:-${3:-}}"
case "$mode" in stop | stop-bare | kill) ;; *)
    echo "usage: $0 stop|stop-bare|kill PRODUCER TOOLS_DIR" >&2
    exit 2
    ;;
esac
fail_context="$mode"
. "$(dirname "$0")/lib.sh"
need_tools traced perfetto trace_processor_shell

boot_ns() { # CLOCK_BOOTTIME, the trace's clock, to 10 ms
    read -r up _ </proc/uptime
    echo "$up" | awk '{ printf "%.0f\n", $1 * 1e9 }'
}
fed() { # calls the producer has made so far
    tail -n 1 "$dir/producer.out" | awk '$1 == "fed" { print $2; exit } { print 0 }'
}
record() { # trace file, duration in ms; runs in the background, sets perfetto_pid
    clearing="incremental_state_config { clear_period_ms: 1000 }"
    [ "$mode" != stop-bare ] || clearing=""
    start_perfetto "$1" 32768 RING_BUFFER "$2" "$clearing"
}
# ids PREFIX: the query of the slices named "PREFIX(<id>)", their ts and id.
ids() {
    echo "SELECT ts, CAST(substr(name, length('$1') + 2, length(name) - length('$1') - 2) AS INT) AS id
  FROM slice WHERE name GLOB '$1(*'"
}
# The records come back: after the last gap in the ids of the slices named "<prefix>(<id>)"
# there are at least 2 s of records, none missing. The last second of the trace is left out:
# a record handed over while the recording stops lands on one worker and not on another. A
# producer whose workers could not keep up (a sanitizer build) drops and counts instead: then
# from 5 s after the service was back only as many may be missing as it counted. How soon they came back is measured, not asserted
# (ZQ7_TRACE_FAULT_VERBOSE=1 prints it).
check_comes_back() { # trace, prefix
    prefix=$2
    query "$1" <<SQL
WITH named AS ($(ids "$2")),
r AS (SELECT * FROM named
  WHERE ts >= $back AND ts < (SELECT MAX(ts) FROM named) - 1000000000),
steps AS (SELECT ts, id - LAG(id) OVER (ORDER BY id) AS step FROM r)
SELECT (SELECT COUNT(*) FROM r) || ' ' ||
       IFNULL((SELECT MAX(ts) FROM steps WHERE step > 1), (SELECT IFNULL(MIN(ts), 0) FROM r)) || ' ' ||
       (SELECT IFNULL(MAX(ts), 0) FROM r) || ' ' ||
       (SELECT IFNULL(MAX(id) - MIN(id) + 1 - COUNT(*), 0) FROM r WHERE ts >= $back + 5000000000)
       AS v;
SQL
    set -- $(rows)
    [ "$1" -gt 100 ] || fail "$prefix: only $1 records after the service came back"
    if [ $(($3 - $2)) -lt 2000000000 ]; then
        [ "$dropped" -gt 0 ] && [ "$4" -le "$dropped" ] ||
            fail "$prefix: whole again only $((($2 - back) / 1000000)) ms after the service was back, $(($3 - $2)) ns before the end; $4 missing from 5 s on, $dropped dropped by the producer"
    fi
}

# When the records came back whole: the hand-over time of the first record after the last gap,
# in ms after the service was back.
recovery() { # trace, prefix
    query "$1" <<SQL
SELECT IFNULL(MAX(ts), 0) FROM (
  SELECT ts, id - LAG(id) OVER (ORDER BY id) AS step FROM ($(ids "$2")))
WHERE step > 1;
SQL
    gap=$(rows)
    echo "; whole again from $(((gap - back) / 1000000)) ms after the service was back"
}
# Records missing over the whole trace are allowed only where the trace says it lost data, or
# the producer counted records it dropped.
check_loss_counted() { # trace, prefix, dropped by the producer
    query "$1" <<SQL
SELECT MAX(id) - MIN(id) + 1 - COUNT(DISTINCT id) FROM ($(ids "$2"));
SQL
    missing=$(rows)
    query "$1" <<'SQL'
SELECT IFNULL(SUM(value), 0) FROM stats WHERE severity = 'data_loss' AND value > 0;
SQL
    loss=$(rows)
    if [ "$missing" -gt 0 ] && [ "$loss" -eq 0 ] && [ "$3" -eq 0 ]; then
        fail "$2: $missing records missing, and neither the trace nor the producer counted a loss"
    fi
    [ -z "${ZQ7_TRACE_FAULT_VERBOSE:-}" ] ||
        echo "$mode: $2: $missing records missing; data-loss statistics $loss; dropped by the producer $3$(recovery "$1" "$2")"
}

start_traced "$dir" 60
# About 16000 events a second: the 1 MiB shared buffer fills within the stall.
timeout 60 "$producer" feed 4000 "$dir/stop" >"$dir/producer.out" 2>"$dir/producer.log" &
producer_pid=$!
pids="$pids $producer_pid"
wait_for '[ -s "$dir/producer.out" ]' "the producer"

if [ "$mode" != kill ]; then
    record "$dir/trace.pftrace" 16000
    sleep 2
    kill -STOP "$traced_pid"
    at_stop=$(fed)
    sleep 6
    during=$(fed)
    kill -CONT "$traced_pid"
    back=$(boot_ns)
    wait "$perfetto_pid" || fail "perfetto exited with status $?"
    [ "$during" -gt $((at_stop + 2000)) ] ||
        fail "the producer fed $at_stop calls before the stall and $during after 6 s of it"
else
    record "$dir/trace.pftrace" 9000
    sleep 2
    kill -KILL "$traced_pid"
    at_kill=$(fed)
    wait "$perfetto_pid" 2>/dev/null || true # it loses its service
    sleep 2
    [ "$(fed)" -gt $((at_kill + 4000)) ] || fail "the producer stopped feeding once traced died"
fi
touch "$dir/stop"
wait "$producer_pid" || fail "the producer exited with status $?"
read -r word calls dropped peak sanitized <<EOF
$(tail -n 1 "$dir/producer.out")
EOF
[ "$word" = done ] || fail "the producer did not finish"
# The queues are bounded: three workers, each with at most 2 x 2048 records of about 200 bytes.
# (A sanitizer's allocator holds freed memory back: there the RSS tells nothing.)
start_rss=$(awk '$1 == "fed" { print $4; exit }' "$dir/producer.out")
[ "$sanitized" = 1 ] || [ "$peak" -lt $((start_rss + 32 * 1024)) ] ||
    fail "the producer grew from $start_rss KiB to a peak of $peak KiB"

[ "$mode" != kill ] || exit 0
check_comes_back "$dir/trace.pftrace" frame
check_comes_back "$dir/trace.pftrace" pre
check_loss_counted "$dir/trace.pftrace" frame "$dropped"
check_loss_counted "$dir/trace.pftrace" pre "$dropped"
query "$dir/trace.pftrace" <<SQL
SELECT COUNT(*) FROM slice WHERE dur = -1 AND ts >= $back;
SQL
unended=$(rows)
[ "$unended" -le 3 ] || fail "$unended slices never ended after the service came back"
