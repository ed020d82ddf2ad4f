# The scripts' quiet build, sourced by each (. scripts/lib/build.sh). Output goes to a log in the
# build folder and is shown only when something fails; a stage that has work to do says so in
# one line (configure, the Perfetto SDK, the library, the tools, the rest), so that a first build,
# which compiles the real SDK for minutes, shows it is working. An up-to-date build prints nothing.
#
#   zq7_build NAME FOLDER TARGET LABEL [cmake arguments...]
#       configures FOLDER (Ninja, RelWithDebInfo unless the arguments say otherwise) and builds
#       TARGET ("all" for everything), LABEL naming its last stage ("tests", "fuzzers", ...)
#   zq7_configure NAME FOLDER [cmake arguments...]
#   zq7_build_target NAME FOLDER TARGET [LABEL]
# NAME starts each line ("test: ..."), on stderr. The log is FOLDER/$zq7_build_log_name (default
# build.log; set zq7_build_log_name, and zq7_source_dir for another source folder than ., before
# sourcing). ZQ7_BUILD_JOBS limits the build's parallel jobs. On failure: the log, one line, exit 1.
#
#   zq7_fail_with_log LOG LINE
#       the same for any other step whose output went to LOG: LOG, then LINE and the log's name
#   zq7_cached FOLDER NAME
#       the value of NAME in FOLDER's CMake cache (empty when it has none)
#   zq7_real_sdk_library FOLDER
#       the absolute path of the real Perfetto SDK library FOLDER built, when it built one

zq7_build_log_name="${zq7_build_log_name:-build.log}"

zq7_fail_with_log() {
    cat "$1" >&2
    echo "$2 (log: $1)" >&2
    exit 1
}

zq7_build_fail() {  # NAME LOG WHAT
    zq7_fail_with_log "$2" "$1: $3 failed"
}

zq7_cached() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null || true
}

zq7_real_sdk_library() {
    if [ -n "$(zq7_cached "$1" ZQ7_PERFETTO_SDK_DIR)" ] && [ -f "$1/host/libperfetto_sdk.so" ]; then
        echo "$(cd "$1/host" && pwd)/libperfetto_sdk.so"
    fi
}

zq7_configure() {
    _zq7_name="$1"
    _zq7_dir="$2"
    shift 2
    mkdir -p "$_zq7_dir"
    _zq7_log="$_zq7_dir/$zq7_build_log_name"
    [ -f "$_zq7_dir/CMakeCache.txt" ] || echo "$_zq7_name: $_zq7_dir: configure" >&2
    cmake -S "${zq7_source_dir:-.}" -B "$_zq7_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" \
        >"$_zq7_log" 2>&1 || zq7_build_fail "$_zq7_name" "$_zq7_log" "configuring $_zq7_dir"
    _zq7_configured="$_zq7_dir"
}

# _zq7_stage NAME FOLDER TARGET TEXT: builds TARGET when the folder knows it, with a line when
# there is work to do.
_zq7_stage() {
    _zq7_log="$2/$zq7_build_log_name"
    _zq7_plan="$(cmake --build "$2" --target "$3" -- -n 2>/dev/null)" || return 0
    case "$_zq7_plan" in *"no work to do"*) return 0 ;; esac
    echo "$1: $2: $4" >&2
    cmake --build "$2" --target "$3" ${ZQ7_BUILD_JOBS:+-j "$ZQ7_BUILD_JOBS"} >>"$_zq7_log" 2>&1 ||
        zq7_build_fail "$1" "$_zq7_log" "the build of $2"
}

zq7_build_target() {
    # A stale build.ninja would make the dry runs below know no target: regenerate it, unless
    # zq7_configure has just written it.
    if [ "$2" != "${_zq7_configured:-}" ]; then
        cmake --build "$2" --target build.ninja >>"$2/$zq7_build_log_name" 2>&1 ||
            zq7_build_fail "$1" "$2/$zq7_build_log_name" "configuring $2"
    fi
    if [ -n "$(zq7_cached "$2" ZQ7_PERFETTO_SDK_DIR)" ]; then
        _zq7_stage "$1" "$2" perfetto_sdk "Perfetto SDK (perfetto.cc: some minutes the first time)"
    else
        _zq7_stage "$1" "$2" perfetto_sdk "Perfetto host layer"
    fi
    _zq7_stage "$1" "$2" zq7_utils library
    # "all" holds the tools unless the build leaves them out (a fuzz build has only the rooms its
    # fuzzers read).
    case "$3:$(zq7_cached "$2" ZQ7_BUILD_TOOLS)" in
    all:OFF) ;;
    all:* | zq7sim:*) _zq7_stage "$1" "$2" zq7sim tools ;;
    esac
    # A target that is one of the stages above is built by now.
    case "$3" in
    perfetto_sdk | zq7_utils | zq7sim) ;;
    *) _zq7_stage "$1" "$2" "$3" "${4:-$3}" ;;
    esac
}

zq7_build() {
    _zq7_name="$1"
    _zq7_dir="$2"
    _zq7_target="$3"
    _zq7_label="$4"
    shift 4
    zq7_configure "$_zq7_name" "$_zq7_dir" "$@"
    zq7_build_target "$_zq7_name" "$_zq7_dir" "$_zq7_target" "$_zq7_label"
}
