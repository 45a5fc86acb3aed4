# What the sfcb back ends (realcimom/cimoms/sfcb-1.3.11.sh, sfcb-1.4.10.sh) share: one design,
# so one staging (sfcbstage, sfcbrepos), one start (sfcbd -c FILE in a process group of its own),
# one stop (the whole group, then its SysV semaphores), the patches with their switches, and the
# diagnostic mode. Each function takes the back end's ID first and reads its data:
#   ID_PREFIX      where that sfcb is installed (bin/, sbin/sfcbd, lib/sfcb, share/sfcb/schema)
#   ID_PATCHES     its patch folder (realcimom/patches/sfcb-VERSION)
#   ID_FIXES       its fixes: "SWITCH file.diff" a line, applied in that order; SWITCH=0 builds it
#                  without that fix (the fault shows again); "- file.diff" is always applied
#   ID_IPC_PROJS   the ftok project ids of its SysV semaphore sets
#   ID_config      a function printing its sfcb.cfg for the current start
# and keeps its state in ID_PID (sfcbd's pid).
[ -z "${RC_SFCB_FAMILY:-}" ] || return 0
RC_SFCB_FAMILY=1

# The diffs of ID_FIXES that the switches leave in, one path a line.
sfcbf_fix_files() {
    local -n fixes=${1}_FIXES
    local -n patches=${1}_PATCHES
    local var diff
    while read -r var diff; do
        [ -n "$var" ] || continue
        if [ "$var" != - ] && [ "${!var:-1}" = 0 ]; then
            continue
        fi
        echo "$patches/$diff"
    done <<<"$fixes"
}

# The stamp of a build from INPUTS... and the fixes left in: prints it.
sfcbf_build_sum() {
    local id=$1 fixes=()
    shift
    mapfile -t fixes < <(sfcbf_fix_files "$id")
    (
        sha256sum "$@" "${fixes[@]}"
        printf '%s\n' "${fixes[@]##*/}"
    ) | sha256sum
}

# Applies the fixes in the unpacked tree SRC: ID SRC
sfcbf_apply_fixes() {
    local id=$1 src=$2 fix fixes=()
    mapfile -t fixes < <(sfcbf_fix_files "$id")
    rc_log "$id: fixes ${fixes[*]##*/}"
    for fix in "${fixes[@]}"; do
        rc_logged "$id-patch-$(basename "$fix" .diff)" patch -d "$src" -p1 -i "$fix"
    done
}

# After make install: the schema directory (CIM_Schema.mof, the stand-in schema) that sfcbrepos
# needs, the staging template of every world, the test authentication library on its run path.
sfcbf_after_install() {
    local id=$1 prefix
    local -n p=${1}_PREFIX
    prefix=$p
    sfcbf_schema "$prefix"
    rm -rf "$RC_DIR/src/$id-stage-template"
    cp -a "$prefix/var/lib/sfcb/stage" "$RC_DIR/src/$id-stage-template"
}

# The schema directory that sfcbrepos -c reads: the stand-in schema and the qualifiers the tree's
# MOFs use beyond it (realcimom/schema-qualifiers.mof). Made again at each staging, so that a
# change of either needs no rebuild.
sfcbf_schema() {
    mkdir -p "$1/share/sfcb/schema"
    cat "$CIM_SCHEMA_MOF" "$RC_REPO/realcimom/schema-qualifiers.mof" >"$1/share/sfcb/schema/CIM_Schema.mof"
}

sfcbf_world_dir() { echo "$RC_DIR/worlds/$1/$2"; }

# ID WORLD [-x CLASS]...: the configuration classes in root/config, each provider directory's one
# .mof with its one .reg in every namespace its .reg names, then the repository.
sfcbf_stage() {
    local id=$1 world=$2
    shift 2
    local -n p=${id}_PREFIX
    local prefix=$p wdir mof dir reg cmof ns
    wdir=$(sfcbf_world_dir "$id" "$world")
    rm -rf "$wdir"
    mkdir -p "$wdir/registration"
    cp -a "$RC_DIR/src/$id-stage-template" "$wdir/stage"
    mof=$(rc_world_config_mof "$wdir" "$@") || exit 2
    rc_logged "$id-stage-$world-config" env PATH="$prefix/bin:$PATH" \
        "$prefix/bin/sfcbstage" -s "$wdir/stage" -n root/config "$mof"
    while read -r dir; do
        cmof=$(rc_class_mof "$dir") || exit 2
        reg=$(rc_provider_reg "$dir") || exit 2
        for ns in $(rc_reg_namespaces "$reg"); do
            rc_logged "$id-stage-$world-$(basename "$dir")-${ns//\//_}" env PATH="$prefix/bin:$PATH" \
                "$prefix/bin/sfcbstage" -s "$wdir/stage" -n "$ns" -r "$reg" "$cmof"
        done
    done < <(rc_stage_dirs)
    sfcbf_schema "$prefix"
    rc_logged "$id-repository-$world" env PATH="$prefix/bin:$PATH" "$prefix/bin/sfcbrepos" -f \
        -c "$prefix/share/sfcb/schema" -s "$wdir/stage" -r "$wdir/registration"
}

# The configuration keys both sfcb lines take, for ID's start (its ID_config adds its own).
sfcbf_config() {
    local -n p=${1}_PREFIX
    local auth=false
    [ "$RC_AUTH" = 1 ] && auth=true
    cat <<EOF
enableHttp:      true
httpPort:        $RC_PORT
httpProcs:       ${RC_HTTP_PROCS:-24}
enableHttps:     false
enableUds:       false
doBasicAuth:     $auth
basicAuthLib:    sfcTarvikTestAuthentication
provProcs:       32
keepaliveTimeout: 0
providerTimeoutInterval: 600
registrationDir: $SFCB_WORLD_DIR/registration
providerDirs:    $RC_PREFIX/lib/cmpi-$RC_BINDING $p/lib/sfcb $RC_PREFIX/lib
localSocketPath: $RC_RUN/$1-LocalSocket
httpSocketPath:  $RC_RUN/$1-HttpSocket
EOF
}

# ID WORLD [--auth] [--binding B]: writes RC_RUN/ID.cfg (ID_config) and starts sfcbd -c that file
# -l LOG_DEBUG in a process group of its own; waits until it answers.
sfcbf_start() {
    local id=$1 world=$2
    shift 2
    rc_start_options "$@"
    # One sfcbd at a time: a start stops the one before.
    sfcbf_stop "$id"
    local -n p=${id}_PREFIX
    local prefix=$p wdir log
    wdir=$(sfcbf_world_dir "$id" "$world")
    [ -d "$wdir/registration" ] || rc_die "world $world is not staged for $id"
    RC_WORLD=$world
    if [ -z "${RC_KEEP_PORT:-}" ] || [ -z "$RC_PORT" ]; then
        RC_PORT=$(rc_free_port)
    fi
    SFCB_WORLD_DIR=$wdir
    "${id}_config" >"$RC_RUN/$id.cfg"
    log=${RC_CHECK_LOGS:-$RC_LOGS}/sfcbd.log
    rc_log "starting $id's sfcbd on 127.0.0.1:$RC_PORT (world $world, binding $RC_BINDING, auth $RC_AUTH)"
    local env=()
    if [ "${REALCIMOM_DIAG:-0}" = 1 ]; then
        sfcbf_diag_prepare
        env=(SFCB_DIAG_CORE_DIR="$RC_CORES")
    fi
    (
        [ "${REALCIMOM_DIAG:-0}" != 1 ] || { ulimit -c unlimited; cd "$RC_CORES" || exit 2; }
        exec env "${env[@]}" setsid "$prefix/sbin/sfcbd" -c "$RC_RUN/$id.cfg" -l LOG_DEBUG \
            >>"$log" 2>&1 </dev/null
    ) &
    printf -v "${id}_PID" '%s' "$!"
    rc_await_listening "$id's sfcbd" "$!" "$log"
}

# sfcbd runs in a process group of its own (setsid) that every process it forks inherits; sfcb
# never leaves it. Request handlers forked while sfcbd winds down are in no earlier list of its
# descendants and outlive it: a new sfcbd would share the SysV semaphores (keyed by the sfcbd
# binary) with them, and its providers crash. So the stop ends with the whole group gone.
sfcbf_stop() {
    local id=$1 pidvar=${1}_PID
    local pgid=${!pidvar} i left
    [ -n "$pgid" ] || return 0
    rc_stop_tree "$pgid"
    left=$(rc_group_members "$pgid" | wc -l)
    [ "$left" = 0 ] || rc_log "stopping $left processes of sfcbd's group $pgid that outlived it"
    for i in $(seq 1 100); do
        [ -n "$(rc_group_members "$pgid")" ] || break
        kill -KILL -- "-$pgid" 2>/dev/null || true
        sleep 0.1
    done
    [ -z "$(rc_group_members "$pgid")" ] || rc_log "processes of sfcbd's group $pgid outlived it"
    sfcbf_remove_ipc "$id"
    printf -v "$pidvar" '%s' ""
}

sfcbf_running() {
    local pidvar=${1}_PID
    [ -n "${!pidvar}" ] && kill -0 "${!pidvar}" 2>/dev/null
}

sfcbf_daemon_pids() {
    local pidvar=${1}_PID
    [ -z "${!pidvar}" ] || echo "${!pidvar}"
}

# The SysV IPC keys of this sfcb: ftok(its sfcbd binary, each of ID_IPC_PROJS), as sfcb makes them.
sfcbf_remove_ipc() {
    local -n p=${1}_PREFIX
    local -n projs=${1}_IPC_PROJS
    [ -x "$p/sbin/sfcbd" ] || return 0
    local key
    for key in $(python3 - "$p/sbin/sfcbd" $projs <<'PY'
import os, sys
st = os.stat(sys.argv[1])
for proj in sys.argv[2:]:
    n = int(proj) if proj.isdigit() else ord(proj)
    print("0x%08x" % (((n & 0xff) << 24) | ((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff)))
PY
    ); do
        if ipcs -s | awk -v k="$key" '$1 == k { f = 1 } END { exit !f }'; then
            ipcrm -S "$key" 2>/dev/null || rc_log "could not remove semaphore set $key"
        fi
    done
}

# sfcb's provider processes are children of sfcbd.
sfcbf_provider_pid() {
    local pidvar=${1}_PID pid
    [ -n "${!pidvar}" ] || return 1
    for pid in $(rc_descendants "${!pidvar}"); do
        if grep -q "/lib$2\.so" "/proc/$pid/maps" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# ---- diagnostic mode (REALCIMOM_DIAG=1): cores of sfcb's processes, read with gdb

RC_CORES=
RC_CORE_PATTERN_SAVED=

# Cores go to $RC_DIR/cores/core.PID (the diag-cores patch). That needs a relative core_pattern
# (Debian's default is "core"); one that pipes or names an absolute path is set to "core" for the
# run and restored at its end.
sfcbf_diag_prepare() {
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

sfcbf_diag_restore() {
    if [ -n "$RC_CORE_PATTERN_SAVED" ]; then
        printf '%s\n' "$RC_CORE_PATTERN_SAVED" >/proc/sys/kernel/core_pattern
        RC_CORE_PATTERN_SAVED=
    fi
}
rc_on_cleanup sfcbf_diag_restore

# Reads every core not read yet with ID's sfcbd: the crashing thread's stack into the log, every
# thread's into core.PID/stacks.txt. Prints the number of cores read.
sfcbf_diag_read_cores() {
    local -n p=${1}_PREFIX
    local dir core n=0
    [ -n "$RC_CORES" ] && [ -d "$RC_CORES" ] || { echo 0; return 0; }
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
            -ex 'thread apply all bt 25' "$p/sbin/sfcbd" "$core" >"$dir/stacks.txt" 2>&1
        rc_log "core ${dir##*core.}: $core; $(grep -m1 '^Program terminated' "$dir/stacks.txt"); crashing thread:"
        awk '/^Thread / { exit } /^#/ { print "      " $0; if (++k == 12) exit }' "$dir/stacks.txt" >&2
    done
    echo "$n"
}

sfcbf_after_phase() {
    [ "${REALCIMOM_DIAG:-0}" = 1 ] || return 0
    check_eq "$2: no core of an sfcb process" 0 "$(sfcbf_diag_read_cores "$1")"
}

# Every thread's stack of every live process of sfcbd's group, into FILE.
sfcbf_hung_report() {
    local pidvar=${1}_PID out=$2 pid
    [ -n "${!pidvar}" ] || return 0
    : >"$out"
    for pid in $(rc_group_members "${!pidvar}"); do
        {
            echo "==== pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
            if command -v gdb >/dev/null; then
                timeout 20 gdb -batch -nx -p "$pid" -ex 'thread apply all bt 20' 2>&1 | grep -E '^(#|Thread)'
            else
                cat "/proc/$pid/wchan" 2>/dev/null
                echo
            fi
        } >>"$out"
    done
    rc_log "stacks of sfcbd's processes: $out"
}
