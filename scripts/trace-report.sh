#!/bin/sh
# The firmware engine figures of a Perfetto trace, and a check that the trace is whole: see
# scripts/trace-report.sh --help. Runs scripts/trace_report.sql through Perfetto's
# trace_processor_shell; the work is in scripts/trace_report.py.
here="$(dirname "$0")"
# Beside it in the checkout; in <prefix>/share/zq7_utils once installed.
share="$here"
[ -f "$share/trace_report.py" ] || share="$here/../share/zq7_utils"
exec python3 "$share/trace_report.py" "$@"
