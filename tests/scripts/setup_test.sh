#!/bin/sh
# scripts/setup.sh and scripts/run-sim.sh on a machine where packages are missing, with apt-get,
# dpkg, dpkg-query, id, sudo and cmake as stubs on a PATH of their own (the stubs log each call):
# what the scripts say goes to standard error, so that a first `run-sim.sh --json > out.json`
# writes the simulator's JSON and nothing else; root installs directly, a user through sudo, and
# a user without sudo is told so. The scripts run as copies in a scratch tree: setup.sh writes
# its log into the tree's build folder.
# Usage: setup_test.sh ZQ7SIM
set -eu
zq7sim="$1"
source="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    for f in "$dir/out" "$dir/err" "$dir/calls"; do
        [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
}

mkdir -p "$dir/tree/scripts/lib" "$dir/bin"
cp "$source/scripts/setup.sh" "$source/scripts/run-sim.sh" "$dir/tree/scripts/"
cp "$source/scripts/lib/build.sh" "$dir/tree/scripts/lib/"
# The few real commands the scripts use beside the stubs; no sudo unless a case adds its stub.
for tool in cat dirname grep mkdir sed; do
    ln -s "$(command -v "$tool")" "$dir/bin/$tool"
done
stub() {  # NAME BODY: a program on the stubs' PATH that logs its call, then runs BODY
    printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s/calls"\n%s\n' "$1" "$dir" "$2" >"$dir/bin/$1"
    chmod +x "$dir/bin/$1"
}
stub id '[ "$1" = -u ] && echo "$FAKE_UID"'
stub dpkg 'case "$1" in --print-architecture) echo amd64 ;; esac'
# Every package is installed but those named in $FAKE_MISSING (as NAME:ARCH; setup.sh asks for
# the native build, then for the architecture-independent one).
stub dpkg-query 'for p; do :; done
case " $FAKE_MISSING " in *" $p "*) exit 1 ;; esac
echo "ii "'
stub apt-get 'echo "apt says this on its own output"; exit "${FAKE_APT_STATUS:-0}"'
stub cmake 'case " $* " in *" -n "*) echo "ninja: no work to do." ;; esac'
sudo_stub='"$@"'

# run SCRIPT UID MISSING SUDO [ARGS...]: the copy of SCRIPT as user UID with the packages MISSING
# (SUDO: "sudo" puts the sudo stub on the PATH), its output in $dir/out and $dir/err, its status in
# $status and each stub call in $dir/calls.
run() {
    script="$1"
    uid="$2"
    missing="$3"
    rm -f "$dir/calls" "$dir/bin/sudo"
    [ "$4" != sudo ] || stub sudo "$sudo_stub"
    shift 4
    status=0
    # The rest of the environment stays (qemu's and the sanitizers' settings for zq7sim).
    env PATH="$dir/bin" FAKE_UID="$uid" FAKE_MISSING="$missing" \
        FAKE_APT_STATUS="${FAKE_APT_STATUS:-0}" ZQ7_BUILD_DIR="$dir/build" \
        "$dir/tree/scripts/$script" "$@" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
    touch "$dir/calls"
}
lintian="lintian:amd64 lintian:all"
install_line="setup: apt-get install lintian:amd64 (log: $dir/tree/build/setup.log)"

# Who installs what, and what each says: uid | missing packages | sudo on the PATH or not |
# status | stderr | the apt-get install call (empty: none) | whether that call went through sudo.
while IFS='|' read -r uid missing sudo want_status want_err want_install want_sudo; do
    case="uid $uid, missing '$missing', $sudo"
    run setup.sh "$uid" "$missing" "$sudo"
    [ "$status" = "$want_status" ] || fail "$case: status $status, expected $want_status"
    [ ! -s "$dir/out" ] || fail "$case: wrote to standard output"
    [ "$(cat "$dir/err")" = "$want_err" ] || fail "$case: said '$(cat "$dir/err")', not '$want_err'"
    got_install="$(sed -n 's/^\(sudo \)*\(apt-get install .*\)/\2/p' "$dir/calls" | sort -u)"
    [ "$got_install" = "$want_install" ] ||
        fail "$case: apt-get call '$got_install', not '$want_install'"
    got_sudo="$(grep -c '^sudo apt-get install' "$dir/calls" || true)"
    [ "$got_sudo" = "$want_sudo" ] || fail "$case: $got_sudo apt-get install calls through sudo"
    if [ -n "$want_install" ]; then
        grep -q "apt-get update" "$dir/calls" || fail "$case: no apt-get update"
        grep -q "apt says this" "$dir/tree/build/setup.log" ||
            fail "$case: apt's output is not in the log"
    fi
done <<EOF
0||no sudo|0|||0
1000||no sudo|0|||0
0|$lintian|no sudo|0|$install_line|apt-get install -y lintian:amd64|0
1000|$lintian|sudo|0|$install_line|apt-get install -y lintian:amd64|1
1000|$lintian|no sudo|1|setup: apt-get install lintian:amd64 needs root: run $dir/tree/scripts/setup.sh as root, or install sudo||0
EOF

# A failing apt-get: its log, then one line naming it, and exit 1; still nothing on stdout.
FAKE_APT_STATUS=100 run setup.sh 0 "$lintian" "no sudo"
[ "$status" = 1 ] || fail "a failing apt-get: status $status"
[ ! -s "$dir/out" ] || fail "a failing apt-get wrote to standard output"
[ "$(tail -n 1 "$dir/err")" = "setup: apt-get failed (log: $dir/tree/build/setup.log)" ] ||
    fail "a failing apt-get: $(tail -n 1 "$dir/err")"
grep -q "apt says this" "$dir/err" || fail "a failing apt-get does not show apt's log"

# The main job's first run: packages installed, the build configured, then zq7sim's JSON is all
# that reaches standard output.
mkdir -p "$dir/build/tools"
ln -s "$zq7sim" "$dir/build/tools/zq7sim"
run run-sim.sh 0 "$lintian" "no sudo" --json
[ "$status" = 0 ] || fail "run-sim.sh --json: status $status"
grep -qx "$install_line" "$dir/err" || fail "run-sim.sh did not install through setup.sh"
grep -qx "run-sim: $dir/build: configure" "$dir/err" || fail "run-sim.sh did not configure"
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$dir/out" ||
    fail "run-sim.sh --json > out.json is not JSON"
"$zq7sim" --json >"$dir/direct.json" || fail "zq7sim --json failed"
cmp -s "$dir/out" "$dir/direct.json" || fail "run-sim.sh --json prints other than zq7sim --json"
