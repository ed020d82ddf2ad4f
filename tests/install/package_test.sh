#!/bin/sh
# Packs the build tree into its Debian packages (cpack -G DEB), checks them with lintian (no
# error), unpacks them into a scratch root (dpkg -x) and runs zq7sim from there: it loads the
# library, its stand-ins and the Perfetto library from the root and prints what the built one
# prints. dpkg -x installs no dependencies: the root gets the platform libraries' folder of this
# machine, as their packages (android-lib*) would put it.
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
debs=""
for name in libzq7-utils1 libzq7-utils-dev zq7sim; do
    deb="$(ls "$scratch/packages/${name}_"*.deb 2>/dev/null || true)"
    [ -n "$deb" ] || fail "no $name package"
    debs="$debs $deb"
done
# Errors fail; warnings (no manual page, ldconfig called besides its trigger) are left.
lintian --fail-on error $debs >"$log" 2>&1 || {
    cat "$log" >&2
    fail "lintian reports errors"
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
done

root="$scratch/root"
for deb in $debs; do dpkg -x "$deb" "$root"; done
multiarch="$(ls -d "$root"/usr/lib/*/libzq7_utils.so.1 | sed 's,.*/usr/lib/\([^/]*\)/.*,\1,')"
[ ! -e "$root/usr/lib/$multiarch/android" ] || fail "a package ships usr/lib/$multiarch/android"
ln -s "/usr/lib/$multiarch/android" "$root/usr/lib/$multiarch/android"
sim="$root/usr/bin/zq7sim"
loaded_from "$root" "$sim"
same_as_built "$sim" "$root/usr/share/zq7_utils/scenarios/example.json"
rm -rf "$scratch"
