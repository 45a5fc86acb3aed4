# Shared shell functions of the real-CIMOM suite, sourced by realcimom/run and by the cost
# benchmark. Source it from bash; it sets no shell options of its own and works under
# set -euo pipefail as well.
#
# Settings (environment, read by rc_init):
#   SFCB_TARBALL   sfcb 1.3.11 sources     (default <repo>/../shared/third_party/sblim-sfcb-1.3.11.tar.gz)
#   CMPI_TARBALL   the published binding   (default <repo>/../shared/third_party/sblim-cmpi-devel.tar.gz)
#   SFCB_BUILD_FIXES  the build-fix diff   (default beside SFCB_TARBALL)
#   CIM_SCHEMA_MOF the stand-in CIM schema (default beside SFCB_TARBALL)
#   REALCIMOM_DIR  work directory          (default <repo>/build-realcimom); everything built,
#                  installed, staged, started and logged stays below it
#   RC_JOBS        parallel build jobs     (default: the number of processors)
#   SFCB_STALE_REQUEST_FIX, SFCB_MUTEX_INIT_FIX, SFCB_STALE_ANSWER_FIX, SFCB_REQUEST_EOF_FIX,
#   SFCB_ENUM_MESSAGE_FIX, SFCB_MISSING_MI_FIX, SFCB_STALE_REQUEST_BYTES_FIX, SFCB_LOAD_WATCH_FIX
#                  0: build sfcb without that fix (see RC_SFCB_FIXES; the fault shows again).
#                  A change of these rebuilds sfcb in the same REALCIMOM_DIR.
#   REALCIMOM_DEADLINE_PERCENT  scales every phase's deadline (default 100)
#   REALCIMOM_DIAG 1: diagnostic mode. sfcb's SIGSEGV handler leaves the crash to the default
#                  action, which writes a core into $REALCIMOM_DIR/cores/core.PID; after each
#                  phase gdb reads the new cores (stacks in core.PID/stacks.txt, the crashing
#                  thread's top frames in the log), and a phase that misses its deadline writes
#                  every thread's stack of every sfcb process to logs/hung-stacks.txt
#
# Variables set by rc_init: RC_REPO, RC_DIR, RC_PREFIX (the private install prefix), RC_LOGS,
# RC_RUN (pid files, sockets, sfcb.cfg, the syslog capture), RC_SYSLOG (the captured log file).
# Set by rc_start_sfcbd: RC_PORT, RC_SFCBD_PID, RC_BINDING, RC_AUTH.
#
# Layout below RC_PREFIX: sfcb itself (sbin/sfcbd, bin/sfcbstage, lib/sfcb, ...); the binding's
# headers in include/cmpi/, its CmpiImpl.cpp in share/cmpi/ (published) and share/cmpi-patched/
# (CmpiBroker::invokeMethod calling the C broker's invokeMethod); the Tarvik base library
# lib/libtarvik.so with include/tarvik/; libtarviksmash with its CMake package and pkg-config
# file; the test authentication library lib/sfcb/libsfcTarvikTestAuthentication.so (where sfcb's
# own authentication libraries are, on its run path); the providers in
# lib/cmpi-published/ and lib/cmpi-patched/ (one build per binding), and the users file
# etc/tarvik-test-users.
#
# Functions:
#   rc_init                     resolve settings and tarballs (clear failure when absent),
#                               create the work directories, check the tools
#   rc_build_all                rc_build_binding, rc_build_sfcb, rc_build_tarvik_base,
#                               rc_build_library, rc_build_auth, rc_build_providers
#   rc_build_binding            unpack and build the published binding (its own autotools),
#                               install headers and both CmpiImpl.cpp copies
#   rc_build_sfcb               unpack, patch, configure, build and install sfcb (once per
#                               REALCIMOM_DIR and set of fixes; a stamp file remembers it).
#                               Besides the build fixes it applies the diffs of RC_SFCB_FIXES
#                               (realcimom/sfcb-*.diff, each headed by the fault it cures)
#   rc_build_tarvik_base        the stand-in base library as libtarvik.so (realcimom/tarvik-base)
#   rc_build_library            libtarviksmash in real-binding mode, installed into RC_PREFIX
#   rc_build_auth               the test authentication library and the users file
#   rc_provider_dirs            print the provider directories: examples/provider (when it has a
#                               CMakeLists.txt) and realcimom/providers/*/
#   rc_build_provider DIR       configure, build and install one provider directory twice, once
#                               per binding. Each is a standalone CMake project given
#                                 -DCMAKE_PREFIX_PATH=$RC_PREFIX -DCMAKE_INSTALL_PREFIX=$RC_PREFIX
#                                 -DCMPI_CPP_IMPL=$RC_PREFIX/share/cmpi[-patched]/CmpiImpl.cpp
#                                 -DTARVIK_BASE_LIBRARY=$RC_PREFIX/lib/libtarvik.so
#                                 -DCMPI_PROVIDER_DIR=$RC_PREFIX/lib/cmpi-published|cmpi-patched
#                                 -DTARVIK_TEST_USERS=$RC_PREFIX/etc/tarvik-test-users
#                               and installed with cmake --install
#   rc_build_providers          rc_build_provider for every directory of rc_provider_dirs
#   rc_stage WORLD [-x CLASS]...
#                               make a repository (staging and registration directories below
#                               $RC_DIR/worlds/WORLD, started afresh): the configuration classes
#                               in root/config, each provider directory's one *.mof with its one
#                               *.reg in every namespace its .reg names; -x leaves a class of the
#                               configuration MOF out
#   rc_start_sfcbd WORLD [--auth] [--binding published|patched]
#                               write $RC_RUN/sfcb.cfg (127.0.0.1, a free port, HTTP only, the
#                               world's registration directory, the binding's provider
#                               directory, basic authentication with the test library or none)
#                               and start sfcbd -c that file -l LOG_DEBUG; waits until it answers
#   rc_stop_sfcbd               stop sfcbd and every process below it, by pid (TERM, then KILL),
#                               then its process group and its SysV semaphore sets
#   rc_restart_sfcbd            stop and start again with the same world, binding and auth
#                               (with RC_KEEP_PORT=1 on the same port)
#   rc_provider_pid LIBNAME     the pid of the sfcb process that has lib<LIBNAME>.so loaded
#   rc_rss_kib PID              its resident memory in KiB
#   rc_url [USER PASSWORD]      http://[USER:PASSWORD@]127.0.0.1:$RC_PORT
#   rc_wbem OP OBJECT [ARG...]  wbemcli -nl OP <url>/OBJECT ARG..., as the user in RC_USER and
#                               RC_PASSWORD when they are set (example: rc_wbem ei root/cimv2:X);
#                               killed after RC_WBEM_TIMEOUT seconds (default 60, exit status 124)
#   rc_wbem_as USER PASSWORD OP OBJECT [ARG...]   the same as that user
#   rc_syslog_start             start the private syslog capture on /dev/log (only inside the
#                               private mount namespace that rc_enter_private_namespace makes)
#   rc_syslog_stop              stop it
#   rc_syslog_mark              print the captured log's current line count
#   rc_syslog_since MARK        print the captured lines after MARK, each "priority text"
#   rc_enter_private_namespace "$0" "$@"
#                               re-run the calling script in a private mount namespace with its
#                               own /dev (the host's devices bound in, no /dev/log, no IPMI
#                               device files), so the capture disturbs no syslog daemon
#   rc_track_pid PID            stop PID (and what runs below it) on rc_cleanup as well
#   rc_untrack_pids             forget the tracked pids (once they have been waited for)
#   rc_cleanup                  stop everything started (installed as trap on EXIT INT TERM by
#                               rc_install_traps)
#   rc_install_traps            trap rc_cleanup on EXIT, INT and TERM (and the deadline's USR1)
#   rc_phase NAME SECONDS FUNCTION [ARG...]
#                               run one check phase with a deadline; a missed one stops the run
#                               with the stacks (rc_deadline_missed). After the phase
#                               rc_check_phase_log checks its syslog lines: no SIGSEGV, no
#                               provider process with a failed configuration read (unless
#                               RC_PHASE_CONFIG_EXISTS=0), in diagnostic mode no core
#   rc_remove_sfcb_ipc          remove this sfcb's SysV semaphore sets (rc_stop_sfcbd does)
#   rc_check NAME EXPECTED ACTUAL        pass when equal, else fail printing both
#   rc_check_match NAME REGEX TEXT       pass when TEXT has a line matching the ERE
#   rc_check_no_match NAME REGEX TEXT    pass when no line of TEXT matches
#   rc_check_count NAME N REGEX TEXT     pass when exactly N lines of TEXT match
#   rc_pass NAME / rc_fail NAME [DETAIL] count one pass or failure and print it
#   rc_summary                  print "N passed, M failed" and return non-zero on a failure
#   rc_prop NAME TEXT           the value of property NAME in wbemcli -nl output (quotes removed)

RC_MAIN_PID=$$
RC_PASSED=0
RC_FAILED=0
RC_TRACKED_PIDS=()
RC_SYSLOG_PID=
RC_SFCBD_PID=
RC_PORT=
RC_WORLD=
RC_BINDING=published
RC_AUTH=0

rc_log() { printf '[realcimom %s] %s\n' "$(date +%T)" "$*" >&2; }
rc_die() {
    rc_log "error: $*"
    exit 2
}

rc_init() {
    RC_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local third="$RC_REPO/../shared/third_party"
    [ -d "$third" ] && third=$(cd "$third" && pwd)
    SFCB_TARBALL=${SFCB_TARBALL:-$third/sblim-sfcb-1.3.11.tar.gz}
    CMPI_TARBALL=${CMPI_TARBALL:-$third/sblim-cmpi-devel.tar.gz}
    local beside
    beside=$(dirname "$SFCB_TARBALL")
    SFCB_BUILD_FIXES=${SFCB_BUILD_FIXES:-$beside/sfcb-1.3.11-build-fixes.diff}
    CIM_SCHEMA_MOF=${CIM_SCHEMA_MOF:-$beside/minimal-cim-schema.mof}
    local f
    for f in "$SFCB_TARBALL" "$CMPI_TARBALL" "$SFCB_BUILD_FIXES" "$CIM_SCHEMA_MOF"; do
        [ -f "$f" ] || rc_die "$f not found. Set SFCB_TARBALL and CMPI_TARBALL to the sfcb 1.3.11 and" \
            "sblim-cmpi-devel tarballs (SFCB_BUILD_FIXES and CIM_SCHEMA_MOF default to the files" \
            "beside SFCB_TARBALL), or provide ../shared/third_party/ next to the repository."
    done
    RC_DIR=${REALCIMOM_DIR:-$RC_REPO/build-realcimom}
    mkdir -p "$RC_DIR"
    RC_DIR=$(cd "$RC_DIR" && pwd)
    RC_PREFIX=$RC_DIR/prefix
    RC_LOGS=$RC_DIR/logs
    RC_RUN=$RC_DIR/run
    RC_SYSLOG=$RC_RUN/syslog.log
    RC_JOBS=${RC_JOBS:-$(nproc 2>/dev/null || echo 2)}
    mkdir -p "$RC_PREFIX" "$RC_LOGS" "$RC_RUN" "$RC_DIR/src"
    # sfcbstage and sfcbrepos call sfcb's other tools by name.
    case ":$PATH:" in
    *":$RC_PREFIX/bin:"*) ;;
    *) export PATH="$RC_PREFIX/bin:$PATH" ;;
    esac
    local tool
    for tool in cmake make gcc g++ autoconf automake libtoolize aclocal bison flex patch wbemcli \
        python3 unshare mount; do
        command -v "$tool" >/dev/null || rc_die "$tool is missing (sudo bash .ci/install-deps)"
    done
}

# Runs a command with its output in $RC_LOGS/NAME.log; on failure shows the log's end.
rc_logged() {
    local name=$1
    shift
    if ! "$@" >"$RC_LOGS/$name.log" 2>&1; then
        tail -n 40 "$RC_LOGS/$name.log" >&2
        rc_die "$name failed (log: $RC_LOGS/$name.log)"
    fi
}

# ---- builds

rc_build_all() {
    rc_build_binding
    rc_build_sfcb
    rc_build_tarvik_base
    rc_build_library
    rc_build_auth
    rc_build_providers
}

rc_build_binding() {
    local stamp=$RC_DIR/src/.binding-done
    local sum
    sum=$(sha256sum "$CMPI_TARBALL" "$RC_REPO/realcimom/binding-invokemethod.diff" | sha256sum)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ] && [ -f "$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp" ]; then
        return 0
    fi
    rc_log "building the published CMPI C++ binding"
    local src=$RC_DIR/src/sblim-cmpi-devel
    rm -rf "$src" "$RC_DIR/src/cmpi-patched"
    tar -xzf "$CMPI_TARBALL" -C "$RC_DIR/src"
    [ -f "$src/CmpiImpl.cpp" ] || rc_die "$CMPI_TARBALL has no sblim-cmpi-devel/CmpiImpl.cpp"
    (
        cd "$src" &&
            rc_logged binding-bootstrap sh ./autoconfiscate.sh &&
            rc_logged binding-configure env CFLAGS="-O2 -g" CXXFLAGS="-O2 -g" \
                ./configure --prefix="$RC_PREFIX" --disable-library &&
            rc_logged binding-make make -j"$RC_JOBS" &&
            rc_logged binding-install make install
    ) || exit 2
    install -D -m 644 "$src/CmpiImpl.cpp" "$RC_PREFIX/share/cmpi/CmpiImpl.cpp"
    mkdir -p "$RC_DIR/src/cmpi-patched"
    cp "$src/CmpiImpl.cpp" "$RC_DIR/src/cmpi-patched/"
    rc_logged binding-patch patch -d "$RC_DIR/src/cmpi-patched" -p1 \
        -i "$RC_REPO/realcimom/binding-invokemethod.diff"
    install -D -m 644 "$RC_DIR/src/cmpi-patched/CmpiImpl.cpp" "$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp"
    echo "$sum" >"$stamp"
}

# sfcb's fixes, applied in this order after the build fixes: "VARIABLE diff" per line. Each
# diff's head says what fault it cures; VARIABLE=0 builds sfcb without it (the fault shows
# again). sfcb-diag-cores.diff is always applied: it does nothing unless the diagnostic mode
# (REALCIMOM_DIAG=1) sets SFCB_DIAG_CORE_DIR for sfcbd.
RC_SFCB_FIXES='SFCB_STALE_REQUEST_FIX sfcb-stale-request.diff
SFCB_MUTEX_INIT_FIX sfcb-mutex-init.diff
SFCB_STALE_ANSWER_FIX sfcb-stale-answer.diff
SFCB_REQUEST_EOF_FIX sfcb-request-eof.diff
SFCB_ENUM_MESSAGE_FIX sfcb-enum-message.diff
SFCB_MISSING_MI_FIX sfcb-missing-mi.diff
SFCB_STALE_REQUEST_BYTES_FIX sfcb-stale-request-bytes.diff
SFCB_LOAD_WATCH_FIX sfcb-load-watch.diff
- sfcb-diag-cores.diff'

# The diffs of RC_SFCB_FIXES that the settings leave in, one path a line.
rc_sfcb_fix_files() {
    local var diff
    while read -r var diff; do
        if [ "$var" != - ] && [ "${!var:-1}" = 0 ]; then
            continue
        fi
        echo "$RC_REPO/realcimom/$diff"
    done <<<"$RC_SFCB_FIXES"
}

rc_build_sfcb() {
    local stamp=$RC_DIR/src/.sfcb-done
    local sum fixes=() fix
    mapfile -t fixes < <(rc_sfcb_fix_files)
    sum=$( (
        sha256sum "$SFCB_TARBALL" "$SFCB_BUILD_FIXES" "${fixes[@]}"
        printf '%s\n' "${fixes[@]##*/}"
    ) | sha256sum)
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ] && [ -x "$RC_PREFIX/sbin/sfcbd" ]; then
        return 0
    fi
    rc_log "sfcb's fixes: ${fixes[*]##*/}"
    rc_log "building sfcb 1.3.11"
    local src=$RC_DIR/src/sblim-sfcb-1.3.11
    rm -rf "$src"
    tar -xzf "$SFCB_TARBALL" -C "$RC_DIR/src"
    [ -f "$src/configure.ac" ] || rc_die "$SFCB_TARBALL has no sblim-sfcb-1.3.11/configure.ac"
    (
        cd "$src" &&
            rc_logged sfcb-patch patch -p1 -i "$SFCB_BUILD_FIXES" &&
            for fix in "${fixes[@]}"; do
                rc_logged "sfcb-patch-$(basename "$fix" .diff)" patch -p1 -i "$fix" || exit 2
            done &&
            # autoconfiscate.sh stops at mofc/, which has no script of its own.
            rc_logged sfcb-bootstrap sh -c 'aclocal && autoheader && libtoolize && automake -af && autoconf' &&
            rc_logged sfcb-bootstrap-mofc sh -c 'cd mofc && aclocal && autoheader && automake -af && autoconf' &&
            rc_logged sfcb-configure env CFLAGS="-O1 -g -fcommon -Wno-error" \
                LDFLAGS="-Wl,--copy-dt-needed-entries" \
                ./configure --prefix="$RC_PREFIX" --disable-indications &&
            rc_logged sfcb-make make -j"$RC_JOBS" &&
            rc_logged sfcb-install make install
    ) || exit 2
    mkdir -p "$RC_PREFIX/share/sfcb/schema"
    cp "$CIM_SCHEMA_MOF" "$RC_PREFIX/share/sfcb/schema/CIM_Schema.mof"
    # The installed staging area is the template of every world's.
    rm -rf "$RC_DIR/src/stage-template"
    cp -a "$RC_PREFIX/var/lib/sfcb/stage" "$RC_DIR/src/stage-template"
    echo "$sum" >"$stamp"
}

# cmake configure + build + install of a standalone project: rc_cmake_project NAME SRC ARGS...
rc_cmake_project() {
    local name=$1 src=$2
    shift 2
    local build=$RC_DIR/build/$name
    rc_logged "$name-configure" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_PREFIX_PATH="$RC_PREFIX" -DCMAKE_INSTALL_PREFIX="$RC_PREFIX" "$@"
    rc_logged "$name-build" cmake --build "$build" -j "$RC_JOBS"
    rc_logged "$name-install" cmake --install "$build"
}

rc_build_tarvik_base() {
    rc_log "building the Tarvik base library (libtarvik.so)"
    rc_cmake_project tarvik-base "$RC_REPO/realcimom/tarvik-base" -DCMAKE_INSTALL_LIBDIR=lib
}

rc_build_library() {
    rc_log "building libtarviksmash against the published binding"
    rc_cmake_project libtarviksmash "$RC_REPO" -DCMAKE_INSTALL_LIBDIR=lib \
        -DTARVIKSMASH_WERROR=ON \
        -DTARVIKSMASH_CMPI_INCLUDE_DIR="$RC_PREFIX/include" \
        -DTARVIKSMASH_TARVIK_INCLUDE_DIR="$RC_PREFIX/include"
}

rc_build_auth() {
    rc_log "building the test authentication library"
    install -D -m 600 "$RC_REPO/realcimom/test-users" "$RC_PREFIX/etc/tarvik-test-users"
    rc_cmake_project auth "$RC_REPO/realcimom/auth" \
        -DTARVIK_TEST_USERS="$RC_PREFIX/etc/tarvik-test-users" -DSFCB_LIBRARY_DIR="$RC_PREFIX/lib/sfcb"
}

rc_provider_dirs() {
    local d
    if [ -f "$RC_REPO/examples/provider/CMakeLists.txt" ]; then
        echo "$RC_REPO/examples/provider"
    fi
    for d in "$RC_REPO"/realcimom/providers/*/; do
        [ -f "$d/CMakeLists.txt" ] && echo "${d%/}"
    done
}

rc_build_provider() {
    local dir=$1 binding impl name
    name=$(basename "$dir")
    for binding in published patched; do
        impl=$RC_PREFIX/share/cmpi/CmpiImpl.cpp
        [ "$binding" = patched ] && impl=$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp
        rc_cmake_project "provider-$name-$binding" "$dir" \
            -DCMPI_CPP_IMPL="$impl" \
            -DTARVIK_BASE_LIBRARY="$RC_PREFIX/lib/libtarvik.so" \
            -DCMPI_PROVIDER_DIR="$RC_PREFIX/lib/cmpi-$binding" \
            -DTARVIK_TEST_USERS="$RC_PREFIX/etc/tarvik-test-users"
    done
}

rc_build_providers() {
    if [ ! -f "$RC_REPO/examples/provider/CMakeLists.txt" ]; then
        rc_log "examples/provider does not exist yet: skipped"
    fi
    local dir
    while read -r dir; do
        rc_log "building provider $(basename "$dir")"
        rc_build_provider "$dir"
    done < <(rc_provider_dirs)
}

# ---- repositories

# Prints the MOF with the block declaring class $2 left out (blocks are separated by blank
# lines, as in mof/).
rc_mof_without() {
    awk -v cls="$2" 'BEGIN { RS = ""; ORS = "\n\n" }
        { if ($0 !~ ("(^|\n)class " cls "([ \n]|$)")) print }' "$1"
}

# A provider directory's one class MOF (an OpenPegasus registration, *-registration.mof, beside
# it is not one) and its one sfcb .reg; the namespaces that a .reg names.
rc_class_mof() {
    local mofs=() f
    for f in "$1"/*.mof; do
        [ -f "$f" ] && [[ $f != *-registration.mof ]] && mofs+=("$f")
    done
    [ ${#mofs[@]} -eq 1 ] || rc_die "$1 must hold exactly one .mof (besides *-registration.mof)"
    echo "${mofs[0]}"
}
rc_provider_reg() {
    local regs=("$1"/*.reg)
    [ ${#regs[@]} -eq 1 ] && [ -f "${regs[0]}" ] || rc_die "$1 must hold exactly one .reg"
    echo "${regs[0]}"
}
rc_reg_namespaces() {
    awk '$1 == "namespace:" { for (i = 2; i <= NF; i++) print $i }' "$1" | sort -u
}

rc_stage() {
    local world=$1
    shift
    local excluded=() mof
    while [ $# -gt 0 ]; do
        case $1 in
        -x) excluded+=("$2"); shift 2 ;;
        *) rc_die "rc_stage: unknown argument $1" ;;
        esac
    done
    local wdir=$RC_DIR/worlds/$world
    rm -rf "$wdir"
    mkdir -p "$wdir/registration"
    cp -a "$RC_DIR/src/stage-template" "$wdir/stage"
    mof=$wdir/tarvik-config.mof
    cp "${RC_CONFIG_MOF:-$RC_REPO/mof/tarvik-config.mof}" "$mof"
    local cls
    for cls in "${excluded[@]}"; do
        rc_mof_without "$mof" "$cls" >"$mof.tmp" && mv "$mof.tmp" "$mof"
    done
    rc_logged "stage-$world-config" "$RC_PREFIX/bin/sfcbstage" -s "$wdir/stage" -n root/config "$mof"
    local dir reg cmof ns
    while read -r dir; do
        cmof=$(rc_class_mof "$dir") || exit 2
        reg=$(rc_provider_reg "$dir") || exit 2
        for ns in $(rc_reg_namespaces "$reg"); do
            rc_logged "stage-$world-$(basename "$dir")-${ns//\//_}" "$RC_PREFIX/bin/sfcbstage" \
                -s "$wdir/stage" -n "$ns" -r "$reg" "$cmof"
        done
    done < <(rc_provider_dirs)
    rc_logged "repository-$world" "$RC_PREFIX/bin/sfcbrepos" -f -c "$RC_PREFIX/share/sfcb/schema" \
        -s "$wdir/stage" -r "$wdir/registration"
}

# ---- sfcbd

rc_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The options of a CIMOM's start, for the function named $1: --auth (RC_AUTH=1, else 0) and
# --binding published|patched (RC_BINDING, published by default).
rc_start_options() {
    local caller=$1
    shift
    RC_AUTH=0
    RC_BINDING=published
    while [ $# -gt 0 ]; do
        case $1 in
        --auth) RC_AUTH=1; shift ;;
        --binding) RC_BINDING=$2; shift 2 ;;
        *) rc_die "$caller: unknown argument $1" ;;
        esac
    done
}

rc_start_sfcbd() {
    local world=$1
    shift
    rc_start_options rc_start_sfcbd "$@"
    [ -d "$RC_DIR/worlds/$world/registration" ] || rc_die "world $world is not staged"
    RC_WORLD=$world
    # RC_KEEP_PORT=1: the port of the last start again (a restart under busy clients).
    if [ -z "${RC_KEEP_PORT:-}" ] || [ -z "$RC_PORT" ]; then
        RC_PORT=$(rc_free_port)
    fi
    local auth=false
    [ "$RC_AUTH" = 1 ] && auth=true
    cat >"$RC_RUN/sfcb.cfg" <<EOF
argvDebug:       false
enableHttp:      true
httpPort:        $RC_PORT
httpLocalOnly:   true
httpProcs:       ${RC_HTTP_PROCS:-24}
enableHttps:     false
enableUds:       false
doBasicAuth:     $auth
basicAuthLib:    sfcTarvikTestAuthentication
provProcs:       32
keepaliveTimeout: 0
providerTimeoutInterval: 600
registrationDir: $RC_DIR/worlds/$world/registration
providerDirs:    $RC_PREFIX/lib/cmpi-$RC_BINDING $RC_PREFIX/lib/sfcb $RC_PREFIX/lib
localSocketPath: $RC_RUN/sfcbLocalSocket
httpSocketPath:  $RC_RUN/sfcbHttpSocket
EOF
    rc_log "starting sfcbd on 127.0.0.1:$RC_PORT (world $world, binding $RC_BINDING, auth $auth)"
    if [ "${REALCIMOM_DIAG:-0}" = 1 ]; then
        rc_diag_prepare
        (
            ulimit -c unlimited
            cd "$RC_CORES" || exit 2
            SFCB_DIAG_CORE_DIR=$RC_CORES exec setsid "$RC_PREFIX/sbin/sfcbd" -c "$RC_RUN/sfcb.cfg" \
                -l LOG_DEBUG >>"$RC_LOGS/sfcbd.log" 2>&1 </dev/null
        ) &
    else
        setsid "$RC_PREFIX/sbin/sfcbd" -c "$RC_RUN/sfcb.cfg" -l LOG_DEBUG \
            >>"$RC_LOGS/sfcbd.log" 2>&1 </dev/null &
    fi
    RC_SFCBD_PID=$!
    echo "$RC_SFCBD_PID" >"$RC_RUN/sfcbd.pid"
    rc_await_listening sfcbd "$RC_SFCBD_PID" "$RC_LOGS/sfcbd.log"
}

# Waits up to 30 s until the CIMOM NAME (process PID, its output in LOG) accepts connections on
# RC_PORT; fails the run, with the log's tail, when it exits first or never listens.
rc_await_listening() {
    local name=$1 pid=$2 log=$3 i
    for i in $(seq 1 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
            tail -n 20 "$log" >&2
            rc_die "$name exited at start"
        fi
        if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
            "$RC_PORT" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    rc_die "$name did not listen on port $RC_PORT"
}

# Every live process below PID, deepest first.
rc_descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        rc_descendants "$child"
        echo "$child"
    done
}

# Stops PID and its descendants: TERM, up to 10 s, then KILL.
rc_stop_tree() {
    local pid=$1 pids i
    kill -0 "$pid" 2>/dev/null || return 0
    pids="$(rc_descendants "$pid") $pid"
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    # What is left of the tree: the remembered pids, and whatever is still below sfcbd.
    pids="$pids $(rc_descendants "$pid")"
    for i in $pids; do
        kill -KILL "$i" 2>/dev/null || true
    done
    wait "$pid" 2>/dev/null || true
    return 0
}

# Every live process of process group PGID.
rc_group_members() {
    ps -e -o pid=,pgid= 2>/dev/null | awk -v g="$1" '$2 == g { print $1 }'
}

# sfcbd runs in a process group of its own (setsid) that every process it forks inherits; sfcb
# never leaves it. Request handlers forked while sfcbd winds down are in no earlier list of its
# descendants, and outlive it once their parent is gone: a new sfcbd would then share the SysV
# semaphores (keyed by the sfcbd binary) with them, and its providers crash. So the stop ends
# with the whole group gone.
rc_stop_sfcbd() {
    [ -n "$RC_SFCBD_PID" ] || return 0
    local pgid=$RC_SFCBD_PID i left
    rc_stop_tree "$RC_SFCBD_PID"
    left=$(rc_group_members "$pgid" | wc -l)
    [ "$left" = 0 ] || rc_log "stopping $left processes of sfcbd's group $pgid that outlived it"
    for i in $(seq 1 100); do
        [ -n "$(rc_group_members "$pgid")" ] || break
        kill -KILL -- "-$pgid" 2>/dev/null || true
        sleep 0.1
    done
    [ -z "$(rc_group_members "$pgid")" ] || rc_log "processes of sfcbd's group $pgid outlived it"
    rc_remove_sfcb_ipc
    RC_SFCBD_PID=
    rm -f "$RC_RUN/sfcbd.pid"
}

# The SysV IPC keys of this sfcb: ftok(sfcbd binary, 'S' 'H' 'W' 'D' 'E' 'C'), as sfcb makes them.
rc_sfcb_ipc_keys() {
    python3 - "$RC_PREFIX/sbin/sfcbd" <<'PY'
import os, sys
st = os.stat(sys.argv[1])
for proj in "SHWDEC":
    print("0x%08x" % (((ord(proj) & 0xff) << 24) | ((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff)))
PY
}

# Removes this sfcb's semaphore sets (left behind by an sfcbd that was killed); sfcbd is stopped.
rc_remove_sfcb_ipc() {
    [ -x "$RC_PREFIX/sbin/sfcbd" ] || return 0
    local key
    for key in $(rc_sfcb_ipc_keys); do
        if ipcs -s | awk -v k="$key" '$1 == k { f = 1 } END { exit !f }'; then
            ipcrm -S "$key" 2>/dev/null || rc_log "could not remove semaphore set $key"
        fi
    done
}

# ---- diagnostic mode (REALCIMOM_DIAG=1): cores of sfcb's processes, read with gdb

RC_CORES=
RC_CORE_PATTERN_SAVED=

# Cores go to $RC_DIR/cores/core.PID (sfcb-diag-cores.diff). That needs a relative core_pattern
# (Debian's default is "core"); one that pipes or names an absolute path is set to "core" for the
# run and restored by rc_cleanup.
rc_diag_prepare() {
    RC_CORES=$RC_DIR/cores
    mkdir -p "$RC_CORES"
    command -v gdb >/dev/null || rc_log "diagnostic mode: gdb is missing, cores are not read"
    local pattern
    pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null)
    case $pattern in
    '|'* | /*)
        if [ -z "$RC_CORE_PATTERN_SAVED" ]; then
            RC_CORE_PATTERN_SAVED=$pattern
            echo core >/proc/sys/kernel/core_pattern &&
                rc_log "diagnostic mode: core_pattern set to core (restored at the end)"
        fi
        ;;
    esac
}

rc_diag_restore() {
    if [ -n "$RC_CORE_PATTERN_SAVED" ]; then
        printf '%s\n' "$RC_CORE_PATTERN_SAVED" >/proc/sys/kernel/core_pattern
        RC_CORE_PATTERN_SAVED=
    fi
}

# Reads every core not read yet: the crashing thread's stack into the log, every thread's into
# core.PID/stacks.txt (core.other-TIME for a core that another signal than SIGSEGV wrote).
# Prints the number of cores read.
rc_diag_read_cores() {
    local dir core n=0
    [ -n "$RC_CORES" ] && [ -d "$RC_CORES" ] || { echo 0; return 0; }
    # A process that died on another signal (abort()) dumps into sfcbd's directory, as "core".
    if [ -f "$RC_CORES/core" ]; then
        dir=$RC_CORES/core.other-$(date +%s%N)
        mkdir -p "$dir" && mv "$RC_CORES/core" "$dir/core"
    fi
    for dir in "$RC_CORES"/core.*; do
        [ -d "$dir" ] || continue
        core=$(find "$dir" -maxdepth 1 -name 'core*' -type f | head -n 1)
        [ -n "$core" ] && [ ! -e "$dir/stacks.txt" ] || continue
        n=$((n + 1))
        timeout 60 gdb -batch -nx -ex 'set pagination off' -ex 'bt 25' \
            -ex 'thread apply all bt 25' "$RC_PREFIX/sbin/sfcbd" "$core" >"$dir/stacks.txt" 2>&1
        rc_log "core ${dir##*core.}: $core; $(grep -m1 '^Program terminated' "$dir/stacks.txt"); crashing thread:"
        awk '/^Thread / { exit } /^#/ { print "      " $0; if (++k == 12) exit }' "$dir/stacks.txt" >&2
    done
    echo "$n"
}

# Every thread's stack of every live process of sfcbd's group, into $RC_LOGS/hung-stacks.txt
# (when a phase misses its deadline).
rc_diag_live_stacks() {
    [ -n "$RC_SFCBD_PID" ] || return 0
    local out=$RC_LOGS/hung-stacks.txt pid
    : >"$out"
    for pid in $(rc_group_members "$RC_SFCBD_PID"); do
        {
            echo "==== pid $pid: $(cat "/proc/$pid/cmdline" 2>/dev/null | tr '\0' ' ')"
            if command -v gdb >/dev/null; then
                timeout 20 gdb -batch -nx -p "$pid" -ex 'thread apply all bt 20' 2>&1 | grep -E '^(#|Thread)'
            else
                cat "/proc/$pid/wchan" 2>/dev/null; echo
            fi
        } >>"$out"
    done
    rc_log "stacks of sfcbd's processes: $out"
}

# ---- phase deadlines

RC_WATCHDOG_PID=

# Runs FUNCTION [ARGS] in this shell with a deadline of SECONDS: when it passes, the suite logs
# the stacks of sfcb's processes, ends what the phase started and exits (rc_cleanup stops the
# rest). rc_phase NAME SECONDS FUNCTION [ARGS...]
rc_phase() {
    local name=$1 secs=$(($2 * ${REALCIMOM_DEADLINE_PERCENT:-100} / 100))
    shift 2
    rc_log "phase $name (deadline ${secs}s)"
    RC_PHASE=$name
    RC_PHASE_MARK=$(rc_syslog_mark)
    (
        trap 'exit 0' TERM
        sleep "$secs" &
        wait $!
        echo "$name" >"$RC_RUN/deadline"
        kill -USR1 "$RC_MAIN_PID" 2>/dev/null
        # The suite handles the signal once its foreground command is over: end those (the
        # suite's own children, never the CIMOM or the syslog capture).
        local child keep
        keep=" $BASHPID $RC_SYSLOG_PID $(cat "$RC_RUN/sfcbd.pid" "$RC_RUN/cimserver.pid" 2>/dev/null) "
        for child in $(ps -o pid= --ppid "$RC_MAIN_PID" 2>/dev/null); do
            [[ "$keep" == *" $child "* ]] || kill -TERM "$child" 2>/dev/null
        done
    ) &
    RC_WATCHDOG_PID=$!
    "$@"
    kill -TERM "$RC_WATCHDOG_PID" 2>/dev/null
    wait "$RC_WATCHDOG_PID" 2>/dev/null
    RC_WATCHDOG_PID=
    rc_check_phase_log "$name"
}

# After each phase, over the syslog lines it captured: no process of sfcb died on SIGSEGV; and,
# unless the phase runs without the configuration (RC_PHASE_CONFIG_EXISTS=0), no provider
# process failed its configuration read ("Unable to retrieve static configuration data", "did
# not report after 3 tries"): the count of such processes must be 0. In diagnostic mode, no core.
rc_check_phase_log() {
    local name=$1 log segv failed cores
    log=$(rc_syslog_since "$RC_PHASE_MARK")
    segv=$(printf '%s\n' "$log" | grep -c 'SIGSEGV')
    if [ "$segv" = 0 ]; then
        rc_pass "$name: no SIGSEGV in the syslog"
    else
        rc_fail "$name: no SIGSEGV in the syslog" "$(printf '%s\n' "$log" | grep 'SIGSEGV' | head -n 5)"
    fi
    if [ "${RC_PHASE_CONFIG_EXISTS:-1}" = 1 ]; then
        failed=$(printf '%s\n' "$log" |
            grep -E 'Unable to retrieve static configuration data|did not report after 3 tries' |
            sed -n 's/^[a-z]* [^[]*\[\([0-9]*\)\].*/\1/p' | sort -u | wc -l)
        rc_check "$name: provider processes whose configuration read failed" 0 "$failed"
    fi
    if [ "${REALCIMOM_DIAG:-0}" = 1 ]; then
        cores=$(rc_diag_read_cores)
        rc_check "$name: no core of an sfcb process" 0 "$cores"
    fi
}

# On a missed deadline (SIGUSR1 from the watchdog): stacks, then end the phase's processes.
rc_deadline_missed() {
    rc_fail "phase $RC_PHASE within its deadline" "$(cat "$RC_RUN/deadline" 2>/dev/null) took too long"
    rc_diag_live_stacks
    local pid
    for pid in "${RC_TRACKED_PIDS[@]}"; do
        rc_stop_tree "$pid"
    done
    RC_TRACKED_PIDS=()
    rc_log "stopping after the missed deadline"
    rc_summary
    exit 1
}

rc_restart_sfcbd() {
    local world=$RC_WORLD args=(--binding "$RC_BINDING")
    [ "$RC_AUTH" = 1 ] && args+=(--auth)
    rc_stop_sfcbd
    rc_start_sfcbd "$world" "${args[@]}"
}

rc_provider_pid() {
    local pid
    [ -n "$RC_SFCBD_PID" ] || return 1
    for pid in $(rc_descendants "$RC_SFCBD_PID"); do
        if grep -q "/lib$1\.so" "/proc/$pid/maps" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

rc_rss_kib() {
    awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null
}

# ---- client

rc_url() {
    if [ $# -ge 2 ]; then
        echo "http://$1:$2@127.0.0.1:$RC_PORT"
    else
        echo "http://127.0.0.1:$RC_PORT"
    fi
}

rc_wbem() {
    local op=$1 object=$2
    shift 2
    local url
    if [ -n "${RC_USER:-}" ]; then
        url=$(rc_url "$RC_USER" "$RC_PASSWORD")
    else
        url=$(rc_url)
    fi
    timeout "${RC_WBEM_TIMEOUT:-60}" wbemcli -nl "$op" "$url/$object" "$@"
}

rc_wbem_as() {
    local RC_USER=$1 RC_PASSWORD=$2
    shift 2
    rc_wbem "$@"
}

# The value of a property in wbemcli -nl output ("-Name=value" lines), without quotes.
rc_prop() {
    printf '%s\n' "$2" | sed -n "s/^-$1=//p" | head -n 1 | sed 's/^"\(.*\)"$/\1/'
}

# ---- private namespace and syslog capture

rc_enter_private_namespace() {
    if [ "${RC_IN_PRIVATE_NS:-}" = 1 ]; then
        return 0
    fi
    [ "$(id -u)" = 0 ] || rc_die "the suite needs root (a private mount namespace for its syslog)"
    unshare --mount --propagation private true 2>/dev/null ||
        rc_die "cannot make a private mount namespace (unshare --mount; a container needs CAP_SYS_ADMIN)"
    export RC_IN_PRIVATE_NS=1
    exec unshare --mount --propagation private bash "$@"
}

# Inside the private namespace: a /dev of our own, so /dev/log is the suite's alone.
rc_private_dev() {
    [ "${RC_IN_PRIVATE_NS:-}" = 1 ] || rc_die "rc_private_dev outside the private namespace"
    local hold=$RC_RUN/host-dev n
    mkdir -p "$hold"
    mount --rbind /dev "$hold"
    mount -t tmpfs -o mode=755 tarvik-dev /dev
    for n in null zero full random urandom tty; do
        if [ -e "$hold/$n" ]; then
            touch "/dev/$n" && mount --bind "$hold/$n" "/dev/$n"
        fi
    done
    for n in pts shm mqueue; do
        if [ -d "$hold/$n" ]; then
            mkdir -p "/dev/$n" && mount --rbind "$hold/$n" "/dev/$n"
        fi
    done
    ln -s /proc/self/fd /dev/fd
    ln -s /proc/self/fd/0 /dev/stdin
    ln -s /proc/self/fd/1 /dev/stdout
    ln -s /proc/self/fd/2 /dev/stderr
}

rc_syslog_start() {
    rc_private_dev
    : >"$RC_SYSLOG"
    python3 "$RC_REPO/realcimom/syslog-capture.py" /dev/log "$RC_SYSLOG" &
    RC_SYSLOG_PID=$!
    local i
    for i in $(seq 1 50); do
        [ -S /dev/log ] && return 0
        sleep 0.1
    done
    rc_die "the syslog capture did not start"
}

rc_syslog_stop() {
    [ -n "$RC_SYSLOG_PID" ] || return 0
    kill -TERM "$RC_SYSLOG_PID" 2>/dev/null || true
    wait "$RC_SYSLOG_PID" 2>/dev/null || true
    RC_SYSLOG_PID=
}

rc_syslog_mark() {
    wc -l <"$RC_SYSLOG" | tr -d ' '
}

rc_syslog_since() {
    # Let the capture write what is on its way.
    sleep 0.3
    tail -n +"$(($1 + 1))" "$RC_SYSLOG"
}

# ---- cleanup

rc_track_pid() { RC_TRACKED_PIDS+=("$1"); }
rc_untrack_pids() { RC_TRACKED_PIDS=(); }

rc_cleanup() {
    local pid
    [ -z "$RC_WATCHDOG_PID" ] || kill -TERM "$RC_WATCHDOG_PID" 2>/dev/null
    RC_WATCHDOG_PID=
    for pid in "${RC_TRACKED_PIDS[@]}"; do
        rc_stop_tree "$pid"
    done
    RC_TRACKED_PIDS=()
    rc_stop_sfcbd
    # Every other CIMOM of the suite (realcimom/cimom.sh), when loaded.
    if declare -F cimom_stop_all >/dev/null; then
        cimom_stop_all
    fi
    rc_syslog_stop
    [ "${REALCIMOM_DIAG:-0}" = 1 ] && rc_diag_read_cores >/dev/null
    rc_diag_restore
}

rc_install_traps() {
    trap 'rc_cleanup' EXIT
    trap 'rc_log "interrupted"; exit 130' INT
    trap 'rc_log "terminated"; exit 143' TERM
    trap 'rc_deadline_missed' USR1
}

# ---- checks

rc_pass() {
    RC_PASSED=$((RC_PASSED + 1))
    printf 'ok    %s\n' "$1"
}

rc_fail() {
    RC_FAILED=$((RC_FAILED + 1))
    printf 'FAIL  %s\n' "$1"
    [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/      /' | head -c 4000
}

rc_check() {
    if [ "$2" = "$3" ]; then
        rc_pass "$1"
    else
        rc_fail "$1" "expected: $2
actual:   $3"
    fi
}

rc_check_match() {
    if printf '%s\n' "$3" | grep -Eq -- "$2"; then
        rc_pass "$1"
    else
        rc_fail "$1" "no line matches: $2
in: $(printf '%s\n' "$3" | tail -n 20)"
    fi
}

rc_check_no_match() {
    if printf '%s\n' "$3" | grep -Eq -- "$2"; then
        rc_fail "$1" "unexpected: $(printf '%s\n' "$3" | grep -E -- "$2" | head -n 3)"
    else
        rc_pass "$1"
    fi
}

rc_check_count() {
    local n
    n=$(printf '%s\n' "$4" | grep -Ec -- "$3")
    if [ "$n" = "$2" ]; then
        rc_pass "$1"
    else
        rc_fail "$1" "expected $2 lines matching $3, found $n"
    fi
}

rc_summary() {
    echo "$RC_PASSED passed, $RC_FAILED failed"
    [ "$RC_FAILED" = 0 ]
}
