#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix away (nothing may point back to the
# build tree or to where it was installed), and uses it as another project would:
#   - every run path of an installed file is relative to the file ($ORIGIN);
#   - the installed zq7sim loads the library and its stand-ins from the prefix and prints what the
#     built one prints for a bundled scenario;
#   - every installed header compiles on its own with the flags pkg-config gives;
#   - a small consumer builds against the prefix alone, with CMake (find_package) and with a plain
#     Makefile (pkg-config), and prints the MD5 of "abc" and a FrameRate estimate.
# Usage: install_test.sh CMAKE BUILD_DIR CONSUMER_SOURCE
# The scratch folder is outside both trees; it is kept when the test fails.
set -eu
cmake="$1"
build="$(cd "$2" && pwd)"
consumer="$3"
source="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zq7-install-test.XXXXXX")"
fail() {
    echo "install test: $* (scratch folder: $scratch)" >&2
    exit 1
}
log="$scratch/log"
. "$(dirname "$0")/lib.sh"

"$cmake" --install "$build" --prefix "$scratch/installed" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "cmake --install failed"
}
prefix="$scratch/prefix"
mv "$scratch/installed" "$prefix"
libdir="$(cd "$prefix" && ls -d lib/*/libzq7_utils.so.1 | sed 's,/[^/]*$,,')"
[ -n "$libdir" ] || fail "no libzq7_utils.so.1 under $prefix/lib/<multiarch>"

# A Debian library: libzq7_utils.so -> .so.1 -> .so.1.0.0, SONAME libzq7_utils.so.1.
[ "$(readlink "$prefix/$libdir/libzq7_utils.so")" = libzq7_utils.so.1 ] ||
    fail "libzq7_utils.so is not a link to libzq7_utils.so.1"
[ "$(readlink "$prefix/$libdir/libzq7_utils.so.1")" = libzq7_utils.so.1.0.0 ] ||
    fail "libzq7_utils.so.1 is not a link to libzq7_utils.so.1.0.0"
soname="$(readelf -d "$prefix/$libdir/libzq7_utils.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libzq7_utils.so.1 ] || fail "SONAME is '$soname', not libzq7_utils.so.1"
for header in MD5.h FrameRate.h ZQ7ResourceManager.h ZQ7Export.h; do
    [ -f "$prefix/include/zq7_utils/$header" ] || fail "no include/zq7_utils/$header"
done
[ ! -e "$prefix/include/MD5.h" ] || fail "a header installed under its flat name"

# Run paths: only $ORIGIN-relative entries, in every installed program and library.
find "$prefix" -type f \( -name '*.so*' -o -perm -u+x \) | while read -r file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p' | tr ':' '\n' |
        while read -r entry; do
            case "$entry" in
            '$ORIGIN' | '$ORIGIN/'*) ;;
            *) fail "${file#"$prefix"/} has the run path entry $entry" ;;
            esac
        done
done

if [ -x "$build/tools/zq7sim" ]; then
    loaded_from "$prefix" "$prefix/bin/zq7sim"
    scenario="$prefix/share/zq7_utils/scenarios/example.json"
    [ -f "$scenario" ] || fail "no bundled scenario at share/zq7_utils/scenarios/example.json"
    same_as_built "$prefix/bin/zq7sim" "$scenario"
fi

# check_consumer PROGRAM BUILD_FOLDER: runs the consumer and looks for the build or source tree in
# what built it.
check_consumer() {
    if grep -rl -e "$build" -e "$source/" "$2" >&2; then
        fail "the consumer's build in $2 refers to the build or source tree (files above)"
    fi
    loaded_from "$prefix" "$1"
    "$1" >"$scratch/out" 2>&1 || {
        cat "$scratch/out" >&2
        fail "$1 failed"
    }
    printf 'md5(abc) 900150983cd24fb0d6963f7d28e17f72\nframe rate 30\n' >"$scratch/want"
    cmp -s "$scratch/want" "$scratch/out" || {
        diff "$scratch/want" "$scratch/out" >&2 || true
        fail "$1 printed something else"
    }
}

# Every installed header stands on its own with the flags pkg-config gives: nothing it includes
# is missing from the prefix or from the packages the library depends on.
cflags="$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags zq7_utils)" ||
    fail "pkg-config does not find zq7_utils in the prefix"
for header in "$prefix"/include/zq7_utils/*.h; do
    name="${header##*/}"
    # shellcheck disable=SC2086 # the flags are separate words
    printf '#include <zq7_utils/%s>\n' "$name" |
        ${CXX:-c++} -std=c++17 -Wall -Wextra -Werror -fsyntax-only $cflags -x c++ - >"$log" 2>&1 || {
        cat "$log" >&2
        fail "include/zq7_utils/$name does not compile on its own against the prefix"
    }
done

# The consumer's sources, away from the source tree.
cp -R "$consumer" "$scratch/consumer"

# With CMake: the package is found through the prefix only (no package registry).
cmake_build="$scratch/cmake-consumer"
if ! { "$cmake" -S "$scratch/consumer" -B "$cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
           -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF &&
       "$cmake" --build "$cmake_build"; } >"$log" 2>&1; then
    cat "$log" >&2
    fail "the CMake consumer does not build against the prefix"
fi
check_consumer "$cmake_build/consumer" "$cmake_build"

# With a Makefile and pkg-config.
make_build="$scratch/make-consumer"
mkdir -p "$make_build"
cp "$consumer/main.cpp" "$consumer/Makefile" "$make_build/"
if ! PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" make -C "$make_build" >"$log" 2>&1; then
    cat "$log" >&2
    fail "the pkg-config consumer does not build against the prefix"
fi
check_consumer "$make_build/consumer" "$make_build"
rm -rf "$scratch"
