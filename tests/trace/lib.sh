# What the tests that record through the platform's tracing service, or read traces with its
# importer, share: sourced by tests/trace/real_service_test.sh, real_service_fault_test.sh,
# tests/tools/trace_processor_test.sh and tests/scripts/trace_report_test.sh. They set $tools (the
# folder of traced, perfetto and trace_processor_shell) before sourcing it, and may set
# $fail_context (a case's name, for the failure line).
#
# Sourcing it makes $dir, a scratch folder. However the test ends, every process it started here
# is stopped and $dir removed; each process also runs under a time limit of its own, shorter than
# the test's, so that none outlives a test that is killed.

dir=$(mktemp -d)
pids=""
traced_pid=""
perfetto_pid=""

# stop_all: stops every process started so far (a stopped traced is let go on first).
stop_all() {
    [ -z "$traced_pid" ] || kill -CONT "$traced_pid" 2>/dev/null || true
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    pids=""
    traced_pid=""
}
_zq7_trace_cleanup() {
    stop_all
    rm -rf "$dir"
}
trap _zq7_trace_cleanup EXIT
trap 'exit 1' INT TERM HUP

# fail TEXT: the failure line, then the last lines of each log in $dir; exit 1.
fail() {
    echo "FAIL${fail_context:+ ($fail_context)}: $*"
    for log in "$dir"/*.log "$dir"/*.out; do
        [ -f "$log" ] || continue
        echo "--- $log"
        tail -n 30 "$log"
    done
    exit 1
}

# need_tools TOOL...: exits 77 (skipped, one line saying which option runs it) unless every TOOL
# is a program in $tools.
need_tools() {
    for tool in "$@"; do
        if [ -z "$tools" ] || [ ! -x "$tools/$tool" ]; then
            echo "skipped: needs Perfetto's $tool${tools:+, not in $tools}: configure with" \
                "-DZQ7_PERFETTO_TOOLS_DIR=<folder of Perfetto's tools> or set ZQ7_PERFETTO_TOOLS"
            exit 77
        fi
    done
}

# wait_for CONDITION WHAT: waits up to 30 s for the shell condition, or fails.
wait_for() {
    n=0
    until eval "$1"; do
        n=$((n + 1))
        [ "$n" -le 600 ] || fail "timed out waiting for $2"
        sleep 0.05
    done
}

# start_traced FOLDER SECONDS: a private traced with its sockets in FOLDER (exported, for every
# process started after it), under a time limit of SECONDS, its log in $dir/traced.log; returns
# once it listens. Sets traced_pid: the service itself, not the time limit around it.
start_traced() {
    export PERFETTO_PRODUCER_SOCK_NAME="$1/producer" PERFETTO_CONSUMER_SOCK_NAME="$1/consumer"
    timeout "$2" "$tools/traced" >>"$dir/traced.log" 2>&1 &
    _zq7_limit=$!
    pids="$pids $_zq7_limit"
    wait_for '[ -S "$PERFETTO_PRODUCER_SOCK_NAME" ] && [ -S "$PERFETTO_CONSUMER_SOCK_NAME" ]' \
        "traced's sockets"
    traced_pid=$(pgrep -P "$_zq7_limit" -x traced) || fail "no traced under its time limit"
}

# start_perfetto TRACE KB POLICY MS [LINE...]: perfetto records the "vpu" category into TRACE
# for MS ms, through a buffer of KB KiB with the fill policy POLICY and the config's other LINEs,
# in the background (a time limit of MS and 60 s more), its log in $dir/perfetto.log. Sets
# perfetto_pid.
start_perfetto() {
    _zq7_trace="$1"
    _zq7_ms="$4"
    {
        echo "buffers { size_kb: $2 fill_policy: $3 }"
        echo 'data_sources { config { name: "track_event" track_event_config { enabled_categories: "vpu" } } }'
        shift 4
        for line in "$@"; do echo "$line"; done
        echo "duration_ms: $_zq7_ms"
    } >"$dir/config.txt"
    timeout $((_zq7_ms / 1000 + 60)) "$tools/perfetto" --txt -c "$dir/config.txt" \
        -o "$_zq7_trace" >>"$dir/perfetto.log" 2>&1 &
    perfetto_pid=$!
    pids="$pids $perfetto_pid"
}

# query TRACE: the SQL on standard input through trace_processor_shell, its output (CSV, with a
# header) in $dir/query.csv; fails the test when trace_processor_shell fails. rows: that output's
# rows, without the header and the quotes.
query() {
    "$tools/trace_processor_shell" -q /dev/stdin "$1" >"$dir/query.csv" 2>>"$dir/tp.log" ||
        fail "trace_processor_shell on $1"
}
rows() {
    tail -n +2 "$dir/query.csv" | tr -d '"'
}

# check_imported TRACE: fails when the importer counts an error or a data loss in TRACE, or a
# slice never ends.
check_imported() {
    query "$1" <<'SQL'
SELECT name || ' ' || idx || ' ' || severity || ' ' || value FROM stats
WHERE severity IN ('error', 'data_loss') AND value > 0
UNION ALL SELECT 'unfinished slice ' || name FROM slice WHERE dur = -1;
SQL
    _zq7_problems=$(rows)
    [ -z "$_zq7_problems" ] || fail "$1: the importer reports: $_zq7_problems"
}
