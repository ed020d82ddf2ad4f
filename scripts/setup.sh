#!/bin/sh
# Installs, with apt, every Debian 12 package the project needs that is missing.
# Usage: scripts/setup.sh [arm64]
#   arm64  also what the aarch64 cross build and its qemu-user test run need: the cross
#          toolchain, qemu-user with the kernel's binfmt_misc hook, and the arm64 libraries.
# Says in one line what it installs, on stderr like everything it says (a caller's standard output
# stays theirs: run-sim.sh --json > out.json); apt's own output goes to build/setup.log, shown on
# failure.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib/build.sh"
native="$(dpkg --print-architecture)"

# Besides the compilers and libraries, the commands the scripts and shell tests run: binutils
# (readelf, nm, c++filt), mawk (awk), pkgconf (pkg-config), dpkg-dev (dpkg-shlibdeps, for cpack),
# file (cpack's DEB generator), lintian, man-db (man, to check the manual pages), procps (pgrep).
# The rest (timeout, md5sum, mknod, prlimit, setpriv, diff, cmp, find, gzip) are in Debian's
# essential packages.
packages="build-essential cmake ninja-build clang clang-format libclang-rt-14-dev llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev android-libcutils-dev android-libutils-dev android-libbase-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libssl-dev libexpat1-dev python3
  binutils mawk pkgconf dpkg-dev file lintian man-db procps"
arm64_host="crossbuild-essential-arm64 qemu-user qemu-user-static binfmt-support"
arm64_target="android-liblog-dev android-libcutils-dev android-libutils-dev android-libbase-dev
  libgtest-dev libgmock-dev libssl-dev libprotobuf-dev libexpat1-dev pkgconf"

want_arm64=0
case "${1:-}" in
"") ;;
arm64) want_arm64=1 ;;
*)
  echo "usage: $0 [arm64]" >&2
  exit 2
  ;;
esac

# Once a foreign architecture is added, a bare name is ambiguous to dpkg: ask for the native
# build, or the architecture-independent one.
installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$@" 2>/dev/null | grep -q '^ii'
}
missing=""
for p in $packages; do
  installed "$p:$native" || installed "$p:all" || missing="$missing $p:$native"
done
if [ "$want_arm64" = 1 ]; then
  for p in $arm64_host; do
    installed "$p:$native" || installed "$p:all" || missing="$missing $p:$native"
  done
  for p in $arm64_target; do
    installed "$p:arm64" || missing="$missing $p:arm64"
  done
fi

# as_root WHAT: root's commands run as they are, a user's through sudo; without sudo, says what
# it would have done and stops.
sudo_cmd=""
as_root() {
  [ "$(id -u)" -ne 0 ] || return 0
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: $1 needs root: run $0 as root, or install sudo" >&2
    exit 1
  fi
  sudo_cmd="sudo"
}
log="$root/build/setup.log"
mkdir -p "$root/build"

if [ -n "$missing" ]; then
  as_root "apt-get install$missing"
  echo "setup: apt-get install$missing (log: $log)" >&2
  if ! {
    if [ "$want_arm64" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
      $sudo_cmd dpkg --add-architecture arm64
    fi
    $sudo_cmd apt-get update &&
      DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y $missing
  } >"$log" 2>&1; then
    zq7_fail_with_log "$log" "setup: apt-get failed"
  fi
fi

# Test programs start aarch64 programs of their own: the kernel hands those to qemu through
# binfmt_misc, which a container may leave unmounted and binfmt-support leaves to its service.
if [ "$want_arm64" = 1 ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  as_root "letting the kernel run aarch64 programs through qemu (binfmt_misc)"
  if ! {
    [ -e /proc/sys/fs/binfmt_misc/register ] ||
      $sudo_cmd mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    $sudo_cmd update-binfmts --enable qemu-aarch64
  } >>"$log" 2>&1; then
    zq7_fail_with_log "$log" "setup: could not let the kernel run aarch64 programs through qemu"
  fi
fi
exit 0
