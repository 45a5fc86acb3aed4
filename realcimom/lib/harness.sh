# The real-CIMOM suite's harness: settings and work directories, the checks (the project's one
# shell check harness, tests/lib/checks.sh), the private namespaces, the syslog capture, the
# clients, phases with deadlines, process tracking and the clean-up on every way out. It knows no
# CIMOM: the back ends (realcimom/cimoms/) and realcimom/lib/cimom.sh do. Sourced from bash; it
# sets no shell options of its own.
#
# Settings (environment, read by rc_init):
#   REALCIMOM_DIR   work directory (default <repo>/build-realcimom): everything built, installed,
#                   staged, started and logged stays below it
#   REALCIMOM_THIRD_PARTY  the directory of the CIMOM tarballs (default <repo>/../shared/third_party)
#   CIM_SCHEMA_MOF  the stand-in CIM schema (default in REALCIMOM_THIRD_PARTY)
#   RC_JOBS         parallel build jobs (default: the number of processors)
#   REALCIMOM_DEADLINE_PERCENT  scales every phase's deadline (default 100)
#
# Directories set by rc_init:
#   RC_PREFIX   the private install prefix
#   RC_LOGS     logs: build/ (one file per build step), checks/CIMOM/NN-PHASE/ (per phase: its
#               syslog lines and its clients' outputs), checks/CIMOM/*.log (the daemon's output),
#               guide/ (realcimom/check-guide). checks/ and guide/ are emptied by the next run
#               of the same kind in the same REALCIMOM_DIR, and by nothing else
#   RC_RUN      state of the running CIMOMs (configuration files, sockets, pid files)
#
# Functions (the main ones):
#   rc_init                    settings, directories, tools
#   rc_enter_private_namespace SCRIPT ARGS...
#                              re-run SCRIPT as process 1 of private mount, PID and IPC namespaces:
#                              every process the suite starts is in its PID namespace, so none can
#                              outlive it, and rc_check_nothing_left sees what is left
#   rc_syslog_start FILE       the private /dev/log capture into FILE (RC_SYSLOG)
#   rc_syslog_mark / rc_syslog_since MARK
#   rc_url / rc_wbem / rc_wbem_as / rc_prop     the client (wbemcli)
#   rc_users_load              the test users file, parsed once: RC_USER_NAMES (named users, in
#                              file order), RC_USER_PASSWORD[NAME], RC_USER_LEVEL[NAME]; the "*"
#                              entry under the name "*"
#   rc_track_pid PID / rc_untrack_pid PID       stopped (with what runs below it) on clean-up
#   rc_descendants PID         every live process below PID, deepest first
#   rc_stop_tree PID           TERM, then KILL, for PID and its descendants
#   rc_phase NAME SECONDS FUNCTION [ARG...]     one phase with a deadline (see there)
#   rc_cleanup                 stops everything started (trap on EXIT, INT, TERM)
#   rc_check_nothing_left      the check that no process of the suite is left

RC_MAIN_PID=$$
RC_TRACKED_PIDS=()
RC_SYSLOG_PID=
RC_SYSLOG=
RC_PHASE=
RC_PHASE_DIR=
RC_PHASE_MARK=0
RC_PHASE_SEQ=0
RC_TIMER_PID=

rc_log() { printf '[realcimom %s] %s\n' "$(date +%T)" "$*" >&2; }
# rc_die WHAT [WHAT TO DO]: ends the run with the cause and, when known, what to do about it.
rc_die() {
    rc_log "error: $1"
    [ $# -lt 2 ] || rc_log "what to do: $2"
    exit 2
}

rc_init() {
    RC_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    # shellcheck source=tests/lib/checks.sh
    source "$RC_REPO/tests/lib/checks.sh"
    RC_THIRD_PARTY=${REALCIMOM_THIRD_PARTY:-$RC_REPO/../shared/third_party}
    [ -d "$RC_THIRD_PARTY" ] && RC_THIRD_PARTY=$(cd "$RC_THIRD_PARTY" && pwd)
    CIM_SCHEMA_MOF=${CIM_SCHEMA_MOF:-$RC_THIRD_PARTY/minimal-cim-schema.mof}
    RC_DIR=${REALCIMOM_DIR:-$RC_REPO/build-realcimom}
    mkdir -p "$RC_DIR"
    RC_DIR=$(cd "$RC_DIR" && pwd)
    RC_PREFIX=$RC_DIR/prefix
    RC_LOGS=$RC_DIR/logs
    RC_RUN=$RC_DIR/run
    RC_JOBS=${RC_JOBS:-$(nproc 2>/dev/null || echo 2)}
    mkdir -p "$RC_PREFIX" "$RC_LOGS/build" "$RC_RUN" "$RC_DIR/src"
    local tool
    for tool in cmake make gcc g++ autoconf automake libtoolize aclocal bison flex patch wbemcli \
        python3 unshare mount ps; do
        command -v "$tool" >/dev/null || rc_die "$tool is missing" "sudo bash .ci/install-deps"
    done
}

# Resident memory of PID in KiB.
rc_rss_kib() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null; }

# rc_need_file FILE SETTING: FILE must exist; the failure names the setting that gives it.
rc_need_file() {
    [ -f "$1" ] || rc_die "$1 not found" "set $2 to it, or provide ../shared/third_party/ next to the repository (REALCIMOM_THIRD_PARTY)"
}

# Runs a command with its output in $RC_LOGS/build/NAME.log; on failure shows the log's end.
rc_logged() {
    local name=$1 log
    shift
    log=$RC_LOGS/build/$name.log
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        rc_die "$name failed (log: $log)"
    fi
}

# ---- the test users (realcimom/test-users): name, password, level; parsed once

declare -gA RC_USER_PASSWORD=() RC_USER_LEVEL=()
RC_USER_NAMES=()
RC_USERS_FILE=
rc_users_load() {
    RC_USERS_FILE=${1:-$RC_REPO/realcimom/test-users}
    local name password level
    while IFS=$'\t' read -r name password level; do
        [[ -z $name || $name == \#* ]] && continue
        RC_USER_PASSWORD[$name]=$password
        RC_USER_LEVEL[$name]=$level
        [ "$name" = '*' ] || RC_USER_NAMES+=("$name")
    done <"$RC_USERS_FILE"
}

# A name of N bytes made of printf conversions (%n%s%x...), for the hostile-name checks.
rc_percent_name() {
    local name
    name=$(printf '%%n%%s%%x%.0s' $(seq 1 $(($1 / 6 + 1))))
    printf '%s' "${name:0:$1}"
}

# ---- private namespaces

rc_enter_private_namespace() {
    if [ "${RC_IN_PRIVATE_NS:-}" = 1 ]; then
        [ $$ = 1 ] || rc_die "RC_IN_PRIVATE_NS is set but this is not process 1 of a PID namespace" \
            "unset RC_IN_PRIVATE_NS and run the script again"
        return 0
    fi
    [ "$(id -u)" = 0 ] || rc_die "the suite needs root (private mount and PID namespaces)" \
        "run it as root, e.g. sudo bash $1"
    local err
    if ! err=$(unshare --mount --pid --ipc --fork --mount-proc --propagation private true 2>&1); then
        err=${err#unshare: }
        case $err in
        *"cannot change root filesystem propagation"*)
            rc_die "unshare: $err: the root directory is not a mount point (a chroot?), so its mounts cannot be made private" \
                "make the root a mount point before entering it (mount --bind DIR DIR, then chroot DIR), or run the suite in a container or virtual machine" ;;
        *"Operation not permitted"*)
            rc_die "unshare: $err" \
                "the process lacks CAP_SYS_ADMIN or namespaces are forbidden here (a container needs --privileged or --cap-add SYS_ADMIN; check kernel.unprivileged_userns_clone and seccomp)" ;;
        *)
            rc_die "cannot make private mount, PID and IPC namespaces: unshare: $err" \
                "run unshare --mount --pid --ipc --fork --mount-proc true by hand to see why" ;;
        esac
    fi
    export RC_IN_PRIVATE_NS=1
    exec unshare --mount --pid --ipc --fork --mount-proc --propagation private bash "$@"
}

# Inside the private namespace: a /dev of our own, so /dev/log is the suite's alone and no IPMI
# device file is visible.
rc_private_dev() {
    [ "${RC_IN_PRIVATE_NS:-}" = 1 ] || rc_die "rc_private_dev outside the private namespace"
    [ ! -e "$RC_RUN/.private-dev" ] || return 0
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
    touch /dev/.private-dev
}

# ---- syslog capture

# rc_syslog_start FILE: the capture appends every line sent to /dev/log to FILE (emptied first).
rc_syslog_start() {
    rc_private_dev
    RC_SYSLOG=$1
    mkdir -p "$(dirname "$RC_SYSLOG")"
    : >"$RC_SYSLOG"
    rm -f /dev/log
    python3 "$RC_REPO/realcimom/lib/syslog-capture.py" /dev/log "$RC_SYSLOG" &
    RC_SYSLOG_PID=$!
    local i
    for i in $(seq 1 50); do
        [ -S /dev/log ] && return 0
        kill -0 "$RC_SYSLOG_PID" 2>/dev/null || break
        sleep 0.1
    done
    rc_die "the syslog capture did not start on /dev/log" "run python3 realcimom/lib/syslog-capture.py /tmp/log.sock /tmp/log.txt to see its error"
}

rc_syslog_stop() {
    [ -n "$RC_SYSLOG_PID" ] || return 0
    kill -TERM "$RC_SYSLOG_PID" 2>/dev/null || true
    wait "$RC_SYSLOG_PID" 2>/dev/null || true
    RC_SYSLOG_PID=
}

rc_syslog_mark() { wc -l <"$RC_SYSLOG" | tr -d ' '; }

rc_syslog_since() {
    # Let the capture write what is on its way.
    sleep 0.3
    tail -n +"$(($1 + 1))" "$RC_SYSLOG"
}

# ---- client

rc_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rc_url() {
    if [ $# -ge 2 ]; then
        echo "http://$1:$2@127.0.0.1:$RC_PORT"
    else
        echo "http://127.0.0.1:$RC_PORT"
    fi
}

# rc_wbem OP OBJECT [ARG...]: wbemcli -nl OP <url>/OBJECT, as RC_USER/RC_PASSWORD when set;
# killed after RC_WBEM_TIMEOUT seconds (default 60, exit status 124).
rc_wbem() {
    local op=$1 object=$2 url
    shift 2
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

# Waits up to 30 s until NAME (process PID, its output in LOG) accepts connections on RC_PORT.
rc_await_listening() {
    local name=$1 pid=$2 log=$3 i
    for i in $(seq 1 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
            tail -n 20 "$log" >&2
            rc_die "$name exited at start (its output: $log)"
        fi
        if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
            "$RC_PORT" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    rc_die "$name did not listen on port $RC_PORT within 30 s (its output: $log)"
}

# ---- processes

rc_track_pid() { RC_TRACKED_PIDS+=("$1"); }
rc_untrack_pid() {
    local p keep=()
    for p in "${RC_TRACKED_PIDS[@]}"; do
        [ "$p" = "$1" ] || keep+=("$p")
    done
    RC_TRACKED_PIDS=("${keep[@]}")
}
# rc_wait_tracked PID...: waits for them and forgets them.
rc_wait_tracked() {
    local p
    for p in "$@"; do
        wait "$p" 2>/dev/null
        rc_untrack_pid "$p"
    done
}

# Every live process below PID, deepest first.
rc_descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        rc_descendants "$child"
        echo "$child"
    done
}

# Stops PID and its descendants: TERM, up to 10 s, then KILL for what is left.
rc_stop_tree() {
    local pid=$1 pids i
    kill -0 "$pid" 2>/dev/null || return 0
    pids="$(rc_descendants "$pid") $pid"
    kill -TERM $pids 2>/dev/null || true
    for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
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

# The processes of the suite's PID namespace other than the suite itself (process 1), one
# "PID COMMAND LINE" a line; zombies (ended, being reaped) are not counted. Run in the main shell.
RC_LEFT=()
rc_left_processes() {
    local p pid state
    RC_LEFT=()
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" = 1 ] || [ "$pid" = "$BASHPID" ] && continue
        state=$(awk '{ print $3 }' "$p/stat" 2>/dev/null) || continue
        [ -n "$state" ] && [ "$state" != Z ] || continue
        RC_LEFT+=("$pid $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)")
    done
}

# The last check of a run: nothing the suite started is left. The orphaned timers of earlier
# versions (sleep) would show here first.
rc_check_nothing_left() {
    local i
    [ $$ = 1 ] || return 0
    for i in $(seq 1 20); do
        rc_left_processes
        [ ${#RC_LEFT[@]} -gt 0 ] || break
        sleep 0.1
    done
    if [ ${#RC_LEFT[@]} = 0 ]; then
        check_pass "no process of the suite is left running"
    else
        check_fail "no process of the suite is left running" "$(printf '%s\n' "${RC_LEFT[@]}")"
        for i in "${RC_LEFT[@]}"; do
            kill -KILL "${i%% *}" 2>/dev/null
        done
    fi
}

# ---- phases

# rc_phase NAME SECONDS FUNCTION [ARG...]: runs FUNCTION in this shell with its own log directory
# RC_PHASE_DIR ($RC_CHECK_LOGS/NN-NAME: its syslog lines, its clients' outputs) and a deadline of
# SECONDS: when it passes, the suite fails the phase, writes what the back end can tell of the
# hung CIMOM (cimom_hung_report), ends the phase's processes and stops. After the phase,
# rc_check_phase_log checks its syslog lines: no SIGSEGV, and, unless RC_PHASE_CONFIG_EXISTS=0, no
# provider process whose configuration read failed; then the back end's own checks
# (cimom_after_phase).
rc_phase() {
    local name=$1 secs=$(($2 * ${REALCIMOM_DEADLINE_PERCENT:-100} / 100))
    shift 2
    RC_PHASE_SEQ=$((RC_PHASE_SEQ + 1))
    RC_PHASE=$name
    RC_PHASE_DIR=$RC_CHECK_LOGS/$(printf '%02d' "$RC_PHASE_SEQ")-$(printf '%s' "$name" | tr -cs 'A-Za-z0-9.' '-' | sed 's/-$//')
    rm -rf "$RC_PHASE_DIR"
    mkdir -p "$RC_PHASE_DIR"
    rc_log "phase $name (deadline ${secs}s; logs $RC_PHASE_DIR)"
    RC_PHASE_MARK=$(rc_syslog_mark)
    rc_timer_start "$secs"
    "$@"
    rc_timer_stop
    rc_check_phase_log "$name"
    rc_syslog_since "$RC_PHASE_MARK" >"$RC_PHASE_DIR/syslog.log"
}

# The deadline timer: a subshell that sleeps, then signals the suite (USR1). Its sleep is ended
# with it, on every way out (a TERM to the timer ends its sleep first).
rc_timer_start() {
    local secs=$1
    (
        sleep "$secs" &
        s=$!
        trap 'kill -TERM "$s" 2>/dev/null; exit 0' TERM
        wait "$s" || exit 0
        kill -USR1 "$RC_MAIN_PID" 2>/dev/null
        # The suite takes the signal once its foreground command is over: end the suite's own
        # children (clients), never the CIMOM or the syslog capture.
        local child keep
        keep=" $BASHPID $RC_SYSLOG_PID $(cimom_daemon_pids 2>/dev/null | tr '\n' ' ') "
        for child in $(ps -o pid= --ppid "$RC_MAIN_PID" 2>/dev/null); do
            [[ "$keep" == *" $child "* ]] || kill -TERM "$child" 2>/dev/null
        done
    ) &
    RC_TIMER_PID=$!
}

rc_timer_stop() {
    [ -n "$RC_TIMER_PID" ] || return 0
    kill -TERM "$RC_TIMER_PID" 2>/dev/null
    wait "$RC_TIMER_PID" 2>/dev/null
    RC_TIMER_PID=
}

rc_check_phase_log() {
    local name=$1 log failed
    log=$(rc_syslog_since "$RC_PHASE_MARK")
    check_no_match "$name: no SIGSEGV in the syslog" 'SIGSEGV' "$log"
    if [ "${RC_PHASE_CONFIG_EXISTS:-1}" = 1 ]; then
        failed=$(printf '%s\n' "$log" |
            grep -E 'Unable to retrieve static configuration data|did not report after 3 tries' |
            sed -n 's/^[a-z]* [^[]*\[\([0-9]*\)\].*/\1/p' | sort -u | wc -l)
        check_eq "$name: provider processes whose configuration read failed" 0 "$failed"
    fi
    if declare -F cimom_after_phase >/dev/null; then
        cimom_after_phase "$name"
    fi
}

# On a missed deadline (SIGUSR1 from the timer).
rc_deadline_missed() {
    RC_TIMER_PID=
    check_fail "phase $RC_PHASE within its deadline" "it took too long; logs in $RC_PHASE_DIR"
    rc_syslog_since "$RC_PHASE_MARK" >"$RC_PHASE_DIR/syslog.log"
    if declare -F cimom_hung_report >/dev/null; then
        cimom_hung_report "$RC_PHASE_DIR/hung-stacks.txt"
    fi
    local pid
    for pid in "${RC_TRACKED_PIDS[@]}"; do
        rc_stop_tree "$pid"
    done
    RC_TRACKED_PIDS=()
    rc_log "stopping after the missed deadline"
    exit 1
}

# ---- clean-up

RC_CLEANUP_HOOKS=()
rc_on_cleanup() { RC_CLEANUP_HOOKS+=("$1"); }

rc_cleanup() {
    local pid hook
    rc_timer_stop
    for pid in "${RC_TRACKED_PIDS[@]}"; do
        rc_stop_tree "$pid"
    done
    RC_TRACKED_PIDS=()
    for hook in "${RC_CLEANUP_HOOKS[@]}"; do
        "$hook"
    done
    rc_syslog_stop
}

# On EXIT: the clean-up, and, when the run ends early, the check that nothing is left.
rc_on_exit() {
    local status=$?
    rc_cleanup
    if [ "${RC_FINISHED:-0}" != 1 ] && [ $$ = 1 ]; then
        rc_check_nothing_left
        checks_summary "${CHECKS_TITLE:-real-CIMOM suite}" || true
    fi
    exit "$status"
}

rc_install_traps() {
    trap 'rc_on_exit' EXIT
    trap 'rc_log "interrupted"; exit 130' INT
    trap 'rc_log "terminated"; exit 143' TERM
    trap 'rc_deadline_missed' USR1
}
