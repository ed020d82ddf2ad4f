#!/bin/sh
# The manual pages the packages install say what the programs' --help says: the same options
# (each man page option is a .TP paragraph whose tag is one .B line; each --help option a line
# indented by two spaces, its names and value words before its text), every synopsis line one of
# the usage lines, the version the program gives; and man renders each without a warning.
# Usage: man_page_test.sh ZQ7SIM MAN_DIR   (MAN_DIR: the build's compressed pages, <build>/man)
set -eu
zq7sim="$1"
man_dir="$2"
report="$(cd "$(dirname "$0")/../.." && pwd)/scripts/trace-report.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# plain: roff on stdin as plain text (fonts dropped, escapes resolved).
plain() {
    sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/^\.B[IR]* //' -e 's/"//g'
}
# man_tags PAGE SECTION: the .TP tags of SECTION of PAGE, one a line, sorted.
man_tags() {
    gzip -dc "$1" | awk -v section="$2" '
        /^\.SH / { name = substr($0, 5); gsub(/"/, "", name); inside = (name == section); next }
        inside && tag { print; tag = 0; next }
        inside && /^\.TP/ { tag = 1 }' | plain | sort
}
# help_options PROGRAM ARGS...: the options PROGRAM ARGS --help lists, one a line, sorted: on
# each line indented by two spaces and a dash, the option's names and its value (FILE, N, K[,K],
# on|off) up to two spaces or the first word of its text.
help_options() {
    "$@" --help | awk '/^  -/ {
        tag = ""
        n = split(substr($0, 3), words, / /)
        for (i = 1; i <= n && words[i] != ""; i++) {
            if (i > 1 && words[i] !~ /^-/ && words[i] !~ /^[A-Z]/ && words[i] !~ /[|]/) break
            tag = tag (i > 1 ? " " : "") words[i]
        }
        print tag
    }' | sort
}
# man_synopsis PAGE: the SYNOPSIS lines of PAGE, each .B line joined with the line after it.
man_synopsis() {
    gzip -dc "$1" | awk '
        /^\.SH / { inside = ($0 == ".SH SYNOPSIS"); next }
        inside && /^\.br/ { next }
        inside && /^\.B / { head = $0; next }
        inside && head != "" { print head " " $0; head = "" }' | plain
}
same() {  # WHAT EXPECTED GOT: fails with both lists unless they are equal
    [ "$2" = "$3" ] || fail "$1:
--help:
$2
man page:
$3"
}

zq7sim_page="$man_dir/zq7sim.1.gz"
report_page="$man_dir/zq7-trace-report.1.gz"
for page in "$zq7sim_page" "$report_page"; do
    [ -f "$page" ] || fail "no $page"
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$dir/warnings" ||
        fail "man cannot render $page"
    [ ! -s "$dir/warnings" ] || fail "$page: $(cat "$dir/warnings")"
done

# The options, per command: the man page's section | the command.
while IFS='|' read -r page section command; do
    # shellcheck disable=SC2086 # the command's words
    same "$page, $section" "$(help_options $command)" "$(man_tags "$page" "$section")"
done <<EOF
$zq7sim_page|OPTIONS|$zq7sim
$zq7sim_page|CAPABILITIES|$zq7sim capabilities
$report_page|OPTIONS|$report
EOF

# Each synopsis line begins one of the usage lines (the checkout's trace report calls itself
# trace-report.sh).
usage_lines() {  # PROGRAM ARGS...: the usage lines of --help, without "usage:", each continued
    "$@" --help | awk '/^$/ { exit }
        { sub(/^usage: */, ""); sub(/^ +/, "") }
        /^\[/ { line = line " " $0; next }
        { if (line != "") print line; line = $0 }
        END { if (line != "") print line }'
}
{ usage_lines "$zq7sim"; usage_lines "$zq7sim" capabilities; } >"$dir/usage"
usage_lines "$report" | sed 's/^trace-report\.sh/zq7-trace-report/' >>"$dir/usage"
for page in "$zq7sim_page" "$report_page"; do
    man_synopsis "$page" >"$dir/synopsis"
    [ -s "$dir/synopsis" ] || fail "$page has no synopsis"
    while read -r line; do
        grep -qF -- "$line" "$dir/usage" || fail "$page: synopsis '$line' is no usage line of:
$(cat "$dir/usage")"
    done <"$dir/synopsis"
done

# The version.
version() {  # PAGE: the version in its title line
    gzip -dc "$1" | sed -n 's/^\.TH .* "zq7sim \([^"]*\)".*/\1/p'
}
[ "$(version "$zq7sim_page")" = "$("$zq7sim" --version | sed 's/^zq7sim //')" ] ||
    fail "zq7sim.1 is of version '$(version "$zq7sim_page")': $("$zq7sim" --version)"
[ "$(version "$report_page")" = "$("$report" --version | sed 's/.* //')" ] ||
    fail "zq7-trace-report.1 is of version '$(version "$report_page")': $("$report" --version)"
