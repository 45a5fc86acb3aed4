# The real-CIMOM suite's CIMOM interface: the checks are written once against these functions,
# and each CIMOM implements them (realcimom/cimom-sfcb.sh, realcimom/cimom-pegasus.sh) under its
# own prefix (sfcb_start, pegasus_start, ...). Sourced after lib.sh.
#
#   rc_cimoms                   the CIMOMs to run, from REALCIMOM_CIMOMS (default "sfcb pegasus")
#   cimom_select NAME           sfcb or pegasus: the CIMOM that the calls below mean (RC_CIMOM),
#                               CIMOM_NAME, its name and version for the summary, and
#                               CIMOM_DAEMON, the name of its main process (sfcbd, cimserver)
#   cimom_init                  resolve its settings (tarballs, tools)
#   cimom_build                 build it into RC_PREFIX (once per REALCIMOM_DIR)
#   cimom_stage WORLD [-x CLASS]...
#                               a fresh repository with the configuration classes in root/config,
#                               every provider directory's .mof and the registration from its .reg
#                               (-x leaves a class of the configuration MOF out)
#   cimom_start WORLD [--auth] [--binding published|patched]
#                               start it on 127.0.0.1 on a free port (RC_PORT; RC_KEEP_PORT=1
#                               keeps the last), HTTP only, with the suite's test users and basic
#                               authentication or none; returns once it listens
#   cimom_stop                  stop it and every process it started, by pid
#   cimom_restart               stop, then start with the same world, binding and authentication
#   cimom_running               true while the started CIMOM's main process lives
#   cimom_provider_pid LIBNAME  the pid of the process that has the provider lib<LIBNAME>.so loaded
#   cimom_kill_provider LIBNAME SIGKILL for that process; prints its pid
#   cimom_log_ident             the syslog identity of a provider's lines: a line of the provider
#                               process PID reads "PRIORITY IDENT[PID]: TEXT" in the capture
#   cimom_stop_all              stop whatever any CIMOM of the suite still runs (rc_cleanup)
#   rc_url [USER PASSWORD]      (lib.sh) the URL, the same for every CIMOM
#
# The MOF of the configuration classes, staged by every CIMOM.
RC_CONFIG_MOF=${RC_CONFIG_MOF:-$RC_REPO/mof/tarvik-config.mof}
RC_CIMOM=
CIMOM_NAME=
CIMOM_DAEMON=

# shellcheck source=realcimom/cimom-sfcb.sh
source "$RC_REPO/realcimom/cimom-sfcb.sh"
# shellcheck source=realcimom/cimom-pegasus.sh
source "$RC_REPO/realcimom/cimom-pegasus.sh"

rc_cimoms() {
    local c
    for c in ${REALCIMOM_CIMOMS:-sfcb pegasus}; do
        case $c in
        sfcb | pegasus) echo "$c" ;;
        *) rc_die "REALCIMOM_CIMOMS: unknown CIMOM $c (sfcb, pegasus)" ;;
        esac
    done
}

cimom_select() {
    case $1 in
    sfcb) CIMOM_NAME="sfcb 1.3.11" CIMOM_DAEMON=sfcbd ;;
    pegasus) CIMOM_NAME="OpenPegasus 2.14.4" CIMOM_DAEMON=cimserver ;;
    *) rc_die "cimom_select: unknown CIMOM $1" ;;
    esac
    RC_CIMOM=$1
}

cimom_init() { "${RC_CIMOM}_init" "$@"; }
cimom_build() { "${RC_CIMOM}_build" "$@"; }
cimom_stage() { "${RC_CIMOM}_stage" "$@"; }
cimom_start() { "${RC_CIMOM}_start" "$@"; }
cimom_stop() { "${RC_CIMOM}_stop" "$@"; }
cimom_restart() { "${RC_CIMOM}_restart" "$@"; }
cimom_running() { "${RC_CIMOM}_running"; }
cimom_provider_pid() { "${RC_CIMOM}_provider_pid" "$@"; }
cimom_log_ident() { "${RC_CIMOM}_log_ident"; }

cimom_kill_provider() {
    local pid
    pid=$(cimom_provider_pid "$1") || return 1
    kill -KILL "$pid" && echo "$pid"
}

cimom_stop_all() {
    sfcb_stop
    pegasus_stop
}
