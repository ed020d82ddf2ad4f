#!/bin/sh
# What a firmware engineer asks of a trace: per engine track (the "PreProc", "VCoreIdc1" and
# "VCoreIdc2" thread of each codec instance) its busy time and share of the window, its frames,
# and per stage (a slice name without its "(<id>)"): count and p50 / p95 / max duration.
# Runs scripts/trace_report.sql through Perfetto's trace_processor.
# Usage: scripts/trace-report.sh [--json] TRACE
#   trace_processor_shell is taken from $ZQ7_PERFETTO_TOOLS, ../shared/tools or the PATH.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
# Its query and formatter: beside it in the checkout, in <prefix>/share/zq7_utils installed.
share="$here"
[ -f "$share/trace_report.sql" ] || share="$here/../share/zq7_utils"
json=0
if [ "${1:-}" = --json ]; then
    json=1
    shift
fi
if [ $# -ne 1 ]; then
    echo "usage: $0 [--json] TRACE" >&2
    exit 2
fi
trace="$1"
[ -f "$trace" ] || { echo "trace-report: no such file: $trace" >&2; exit 2; }

tp=""
for dir in "${ZQ7_PERFETTO_TOOLS:-}" "$here/../../shared/tools"; do
    if [ -n "$dir" ] && [ -x "$dir/trace_processor_shell" ]; then
        tp="$dir/trace_processor_shell"
        break
    fi
done
[ -n "$tp" ] || tp="$(command -v trace_processor_shell || true)"
[ -n "$tp" ] || { echo "trace-report: trace_processor_shell not found (set ZQ7_PERFETTO_TOOLS)" >&2; exit 2; }

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# The trace is only ever a file argument: nothing of it reaches the SQL text.
if ! rows=$("$tp" -q "$share/trace_report.sql" -- "$trace" 2>"$errors"); then
    cat "$errors" >&2
    echo "trace-report: trace_processor could not read $trace" >&2
    exit 1
fi
printf '%s\n' "$rows" | python3 "$share/trace_report.py" "$json"
