#!/bin/sh
# Installs, with apt, every Debian 12 package the project needs that is missing.
set -eu
packages="build-essential cmake ninja-build clang clang-format libclang-rt-14-dev llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev android-libcutils-dev android-libutils-dev android-libbase-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libssl-dev python3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq $missing
