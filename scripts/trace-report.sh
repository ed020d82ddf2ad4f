#!/bin/sh
# The firmware engine figures of a Perfetto trace, and a check that the trace is whole: see
# scripts/trace-report.sh --help. Runs scripts/trace_report.sql through Perfetto's
# trace_processor_shell; the work is in scripts/trace_report.py.
exec python3 "$(dirname "$0")/trace_report.py" "$@"
