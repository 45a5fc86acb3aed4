# The suite's CIMOM interface. The phases (realcimom/phases/) are written once against it; each
# CIMOM is one back end, realcimom/cimoms/ID.sh, which registers itself (cimom_register) and
# defines ID_FUNCTION for every function below. Adding a CIMOM means adding one back end.
# Sourced after harness.sh and build.sh.
#
# What a back end defines:
#   ID_init                    resolve its settings (tarballs, tools); fail naming what is missing
#   ID_build                   build it into RC_PREFIX, once per REALCIMOM_DIR and set of inputs
#   ID_stage WORLD [-x CLASS]... a fresh repository: the configuration classes in root/config,
#                              each provider directory's .mof and registration (from its .reg)
#   ID_start WORLD [--auth] [--binding published|patched]
#                              start on 127.0.0.1 on a free port (RC_PORT; RC_KEEP_PORT=1 keeps the
#                              last), HTTP only, the suite's test users, basic authentication or
#                              none; returns once it listens
#   ID_stop                    stop it and every process it started, by pid
#   ID_daemon_pids             the pids of its main processes (which a deadline spares)
#   ID_running                 true while its main process lives
#   ID_provider_pid LIBNAME    the pid of the process that has lib<LIBNAME>.so loaded
#   ID_after_phase NAME        (optional) its own checks after each phase
#   ID_hung_report FILE        (optional) what it can tell of its processes when a phase hangs
# and, as data:
#   ID_NAME                    its name and version, for the summary lines
#   ID_DAEMON                  the name of its main process
#   ID_EXPECT                  an associative array of its answers where CIMOMs differ (the keys
#                              are listed in realcimom/README.md); "{1}" in a value is replaced by
#                              the first argument of cimom_expect
#
# What the phases call:
#   cimom_select ID, cimom_init, cimom_build, cimom_stage, cimom_start, cimom_stop,
#   cimom_restart, cimom_running, cimom_provider_pid, cimom_kill_provider, cimom_expect KEY [ARG],
#   cimom_daemon_pids, cimom_stop_all; RC_CIMOM (the ID), CIMOM_NAME, CIMOM_DAEMON.

RC_CONFIG_MOF=${RC_CONFIG_MOF:-$RC_REPO/mof/tarvik-config.mof}
RC_CIMOM=
CIMOM_NAME=
CIMOM_DAEMON=
RC_PORT=
RC_WORLD=
RC_BINDING=published
RC_AUTH=0
RC_CIMOM_IDS=()

cimom_register() { RC_CIMOM_IDS+=("$1"); }

rc_load_backends() {
    local f
    for f in "$RC_REPO"/realcimom/cimoms/*.sh; do
        # shellcheck disable=SC1090
        source "$f"
    done
}
rc_load_backends

# The CIMOMs to run, from REALCIMOM_CIMOMS (default: every back end, in the order of
# RC_DEFAULT_CIMOMS).
RC_DEFAULT_CIMOMS="sfcb sfcb14 pegasus"
rc_cimoms() {
    local c
    for c in ${REALCIMOM_CIMOMS:-$RC_DEFAULT_CIMOMS}; do
        [[ " ${RC_CIMOM_IDS[*]} " == *" $c "* ]] ||
            rc_die "REALCIMOM_CIMOMS: unknown CIMOM $c" "name some of: ${RC_CIMOM_IDS[*]}"
        echo "$c"
    done
}

cimom_select() {
    [[ " ${RC_CIMOM_IDS[*]} " == *" $1 "* ]] || rc_die "cimom_select: unknown CIMOM $1"
    RC_CIMOM=$1
    local n=${1}_NAME d=${1}_DAEMON
    CIMOM_NAME=${!n}
    CIMOM_DAEMON=${!d}
    RC_CHECK_LOGS=$RC_LOGS/checks/$RC_CIMOM
    mkdir -p "$RC_CHECK_LOGS"
}

cimom_init() { "${RC_CIMOM}_init" "$@"; }
cimom_build() { "${RC_CIMOM}_build" "$@"; }
cimom_stage() { "${RC_CIMOM}_stage" "$@"; }
cimom_start() { "${RC_CIMOM}_start" "$@"; }
cimom_stop() { "${RC_CIMOM}_stop" "$@"; }
cimom_running() { "${RC_CIMOM}_running"; }
cimom_provider_pid() { "${RC_CIMOM}_provider_pid" "$@"; }
cimom_daemon_pids() {
    local id
    for id in "${RC_CIMOM_IDS[@]}"; do
        "${id}_daemon_pids"
    done
}

cimom_restart() {
    local world=$RC_WORLD args=(--binding "$RC_BINDING")
    [ "$RC_AUTH" = 1 ] && args+=(--auth)
    cimom_stop
    cimom_start "$world" "${args[@]}"
}

cimom_kill_provider() {
    local pid
    pid=$(cimom_provider_pid "$1") || return 1
    kill -KILL "$pid" && echo "$pid"
}

# cimom_expect KEY [ARG]: the selected CIMOM's answer KEY (its ID_EXPECT), "{1}" replaced by ARG.
cimom_expect() {
    local -n table=${RC_CIMOM}_EXPECT
    [ -n "${table[$1]+set}" ] || rc_die "$CIMOM_NAME's back end has no expected answer $1"
    local v=${table[$1]}
    printf '%s\n' "${v//\{1\}/${2:-}}"
}

cimom_after_phase() {
    if declare -F "${RC_CIMOM}_after_phase" >/dev/null; then "${RC_CIMOM}_after_phase" "$@"; fi
}
cimom_hung_report() {
    if declare -F "${RC_CIMOM}_hung_report" >/dev/null; then "${RC_CIMOM}_hung_report" "$@"; fi
}

# Every back end's stop (the clean-up on every way out).
cimom_stop_all() {
    local id
    for id in "${RC_CIMOM_IDS[@]}"; do
        "${id}_stop"
    done
}
rc_on_cleanup cimom_stop_all
