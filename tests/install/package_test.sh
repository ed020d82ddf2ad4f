#!/bin/sh
# Packs the build tree into its Debian packages (cpack -G DEB, without a warning) and checks them:
#   - lintian reports no error and no warning but initial-upload-closes-no-bugs (a local package
#     closes no Debian bug);
#   - no package has a maintainer script: the library's loader cache comes from Debian's ldconfig
#     trigger, and its shlibs names the library;
#   - the dependencies dpkg-shlibdeps found;
#   - installed with dpkg into a scratch root with a database of its own, zq7sim runs from there:
#     it loads the library, its stand-ins and the Perfetto library from the root and prints what
#     the built one prints; removed again, no package stays behind (state rc) and no file.
# The scratch database holds none of their dependencies: the root gets the platform libraries'
# folder of this machine, as their packages (android-lib*) would put it.
# Usage: package_test.sh CPACK BUILD_DIR
set -eu
cpack="$1"
build="$(cd "$2" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zq7-package-test.XXXXXX")"
fail() {
    echo "package test: $* (scratch folder: $scratch)" >&2
    exit 1
}
. "$(dirname "$0")/lib.sh"
command -v lintian >/dev/null || fail "lintian is missing: run scripts/setup.sh"
log="$scratch/log"
(cd "$build" && "$cpack" -G DEB -B "$scratch/packages") >"$log" 2>&1 || {
    cat "$log" >&2
    fail "cpack failed"
}
if grep -i warning "$log" >/dev/null; then
    cat "$log" >&2
    fail "cpack warns"
fi
debs=""
for name in libzq7-utils1 libzq7-utils-dev zq7sim; do
    deb="$(ls "$scratch/packages/${name}_"*.deb 2>/dev/null || true)"
    [ -n "$deb" ] || fail "no $name package"
    debs="$debs $deb"
done
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs $debs \
    >"$log" 2>&1 || {
    cat "$log" >&2
    fail "lintian reports the above"
}
for deb in $debs; do
    case "$deb" in *zq7sim_*) want=zq7sim ;; *dev_*) want=libzq7-utils-dev ;; *) want=libzq7-utils1 ;; esac
    depends="$(dpkg-deb -f "$deb" Depends)"
    case "$want:$depends" in
    libzq7-utils1:*android-libutils*libc6*) ;;
    libzq7-utils-dev:*libzq7-utils1*android-libutils-dev*) ;;
    zq7sim:*libzq7-utils1*libc6*) ;;
    *) fail "$want depends on '$depends'" ;;
    esac
    control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's,^\./,,' | grep . | sort |
        paste -sd ' ')"
    case "$want:$control" in
    libzq7-utils1:"control md5sums shlibs triggers" | *:"control md5sums") ;;
    *) fail "$want has the control files $control" ;;
    esac
done
lib_deb="$(ls "$scratch/packages"/libzq7-utils1_*.deb)"
[ "$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] ||
    fail "libzq7-utils1 does not activate the ldconfig trigger"
[ "$(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./shlibs)" = \
  "libzq7_utils 1 libzq7-utils1 (= $(dpkg-deb -f "$lib_deb" Version))" ] ||
    fail "libzq7-utils1's shlibs: $(dpkg-deb --ctrl-tarfile "$lib_deb" | tar -xO ./shlibs)"

root="$scratch/root"
db="$scratch/db"
mkdir -p "$root" "$db/info" "$db/updates" "$db/triggers"
touch "$db/status" "$db/available"
pkg() {  # dpkg ARGS... on the scratch root and database, its output in the log
    dpkg --admindir="$db" --instdir="$root" --log="$scratch/dpkg.log" --force-not-root \
        --force-depends "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        fail "dpkg $* failed"
    }
}
pkg --install $debs
multiarch="$(ls -d "$root"/usr/lib/*/libzq7_utils.so.1 | sed 's,.*/usr/lib/\([^/]*\)/.*,\1,')"
[ ! -e "$root/usr/lib/$multiarch/android" ] || fail "a package ships usr/lib/$multiarch/android"
ln -s "/usr/lib/$multiarch/android" "$root/usr/lib/$multiarch/android"
sim="$root/usr/bin/zq7sim"
loaded_from "$root" "$sim"
same_as_built "$sim" "$root/usr/share/zq7_utils/scenarios/example.json"
rm "$root/usr/lib/$multiarch/android"

pkg --remove libzq7-utils-dev zq7sim libzq7-utils1
left="$(dpkg-query --admindir="$db" -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null || true)"
[ -z "$left" ] || fail "after dpkg --remove: $left"
files="$(find "$root" ! -type d)"
[ -z "$files" ] || fail "after dpkg --remove, files are left: $files"
rm -rf "$scratch"
