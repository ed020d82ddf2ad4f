#!/bin/sh
# The installed zq7-trace-report (cmake --install, component Sim, into a scratch prefix) away from
# the checkout: it names itself so, reads its installed query and version, and runs Perfetto's
# trace_processor_shell from the folder --tools names, else from $ZQ7_PERFETTO_TOOLS, else from
# the PATH, or says in one line that it has none and how to give it one. trace_processor_shell
# is a stub that logs its arguments; the PATH holds only it (when a case wants it), python3 and
# the two commands the wrapper uses.
# Usage: trace_report_test.sh CMAKE BUILD_DIR
set -eu
cmake="$1"
build="$(cd "$2" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zq7-trace-report-test.XXXXXX")"
fail() {
    echo "trace report test: $* (scratch folder: $scratch)" >&2
    exit 1
}
log="$scratch/log"
prefix="$scratch/prefix"
"$cmake" --install "$build" --component Sim --prefix "$prefix" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "cmake --install --component Sim failed"
}
report="$prefix/bin/zq7-trace-report"
[ -x "$report" ] || fail "no bin/zq7-trace-report"
project="$(dirname "$0")/../../CMakeLists.txt"
version="$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$project")"

# A PATH of python3, dirname and readlink, and stub trace_processor_shells in folders of their own.
mkdir -p "$scratch/path" "$scratch/on-path" "$scratch/tools" "$scratch/empty"
ln -s "$(python3 -c 'import sys; print(sys.executable)')" "$scratch/path/python3"
for tool in dirname readlink; do
    ln -s "$(command -v "$tool")" "$scratch/path/$tool"
done
for folder in on-path tools; do
    printf '#!/bin/sh\nprintf "%%s\\n" "%s" "$@" >"%s/called"\nexit 1\n' "$folder" "$scratch" \
        >"$scratch/$folder/trace_processor_shell"
    chmod +x "$scratch/$folder/trace_processor_shell"
done
echo "not a trace" >"$scratch/trace.pftrace"

# run PATH ZQ7_PERFETTO_TOOLS ARGS...: the installed report, with only these in its environment.
run() {
    path="$1"
    tools="$2"
    shift 2
    rm -f "$scratch/called"
    status=0
    env -i PATH="$path" ${tools:+ZQ7_PERFETTO_TOOLS="$tools"} "$report" "$@" \
        >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
}

# Its own name and version.
run "$scratch/path" "" --help
[ "$status" = 0 ] && [ "$(head -n 1 "$scratch/out")" = \
    "usage: zq7-trace-report [--json] [--tools DIR] [--] TRACE" ] ||
    fail "--help: status $status, $(head -n 1 "$scratch/out") $(cat "$scratch/err")"
run "$scratch/path" "" --version
[ "$status" = 0 ] && [ "$(cat "$scratch/out")" = "zq7-trace-report (libzq7_utils) $version" ] ||
    fail "--version: status $status, $(cat "$scratch/out" "$scratch/err")"
run "$scratch/path" "" --frobnicate
[ "$(cat "$scratch/err")" = \
    "zq7-trace-report: unknown option --frobnicate (see zq7-trace-report --help)" ] ||
    fail "a bad option: $(cat "$scratch/err")"

# Where it finds trace_processor_shell: PATH | ZQ7_PERFETTO_TOOLS | --tools | the stub that runs
# (none: the one line it says instead).
on_path="$scratch/path:$scratch/on-path"
while IFS='|' read -r path tools option want; do
    case="PATH $path, ZQ7_PERFETTO_TOOLS '$tools', '$option'"
    # shellcheck disable=SC2086 # the option's words
    run "$path" "$tools" $option "$scratch/trace.pftrace"
    [ "$status" = 2 ] || fail "$case: status $status"
    if [ "${want#no }" != "$want" ]; then
        [ ! -e "$scratch/called" ] || fail "$case: ran $(head -n 1 "$scratch/called")"
        [ "$(cat "$scratch/err")" = "zq7-trace-report: $want" ] ||
            fail "$case: said '$(cat "$scratch/err")', not 'zq7-trace-report: $want'"
        continue
    fi
    [ -e "$scratch/called" ] || fail "$case: ran no trace_processor_shell ($(cat "$scratch/err"))"
    [ "$(head -n 1 "$scratch/called")" = "$want" ] ||
        fail "$case: ran the one in $(head -n 1 "$scratch/called"), not in $want"
    grep -qx "$prefix/share/zq7_utils/trace_report.sql" "$scratch/called" ||
        fail "$case: not given the installed query: $(cat "$scratch/called")"
    [ "$(tail -n 1 "$scratch/called")" = "$scratch/trace.pftrace" ] ||
        fail "$case: not given the trace: $(cat "$scratch/called")"
done <<EOF
$scratch/path|||no trace_processor_shell on the PATH: it is one of Perfetto's tools; name their folder with --tools DIR or ZQ7_PERFETTO_TOOLS (see zq7-trace-report --help)
$scratch/path|$scratch/empty||no trace_processor_shell in \$ZQ7_PERFETTO_TOOLS ($scratch/empty) or on the PATH: it is one of Perfetto's tools; name their folder with --tools DIR or ZQ7_PERFETTO_TOOLS (see zq7-trace-report --help)
$scratch/path||--tools $scratch/empty|no trace_processor_shell in $scratch/empty (see zq7-trace-report --help)
$on_path|||on-path
$on_path|$scratch/empty||on-path
$scratch/path|$scratch/tools||tools
$on_path|$scratch/tools||tools
$on_path||--tools=$scratch/tools|tools
$on_path|$scratch/empty|--tools $scratch/tools|tools
$on_path||--tools $scratch/empty|no trace_processor_shell in $scratch/empty (see zq7-trace-report --help)
EOF

# Through a link to it from elsewhere, it still finds its query.
ln -s "$report" "$scratch/zq7-trace-report"
report="$scratch/zq7-trace-report"
run "$on_path" "" "$scratch/trace.pftrace"
grep -qx "$prefix/share/zq7_utils/trace_report.sql" "$scratch/called" ||
    fail "through a link: $(cat "$scratch/err")"
rm -rf "$scratch"
