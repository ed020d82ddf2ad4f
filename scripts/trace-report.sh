#!/bin/sh
# The firmware engine figures of a Perfetto trace, and a check that the trace is whole: see
# scripts/trace-report.sh --help. Runs scripts/trace_report.sql through Perfetto's
# trace_processor_shell; the work is in scripts/trace_report.py, which names itself as this
# script was called (installed, it is zq7-trace-report).
here="$(dirname "$(readlink -f "$0")")"
# Beside it in the checkout; in <prefix>/share/zq7_utils once installed (through any link to it).
share="$here"
[ -f "$share/trace_report.py" ] || share="$here/../share/zq7_utils"
export ZQ7_TRACE_REPORT_PROGRAM="${0##*/}"
exec python3 "$share/trace_report.py" "$@"
