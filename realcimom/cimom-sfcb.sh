# sfcb 1.3.11 behind the suite's CIMOM interface (realcimom/cimom.sh). Its build, staging, start
# and stop are lib.sh's (rc_build_sfcb, rc_stage, rc_start_sfcbd, ...); these map the interface
# onto them.

sfcb_init() { :; }
sfcb_build() { rc_build_sfcb; }
sfcb_stage() { rc_stage "$@"; }
sfcb_start() { rc_start_sfcbd "$@"; }
sfcb_stop() { rc_stop_sfcbd; }
sfcb_restart() { rc_restart_sfcbd; }
sfcb_running() { [ -n "$RC_SFCBD_PID" ] && kill -0 "$RC_SFCBD_PID" 2>/dev/null; }
# sfcb's provider processes are children of sfcbd.
sfcb_provider_pid() { rc_provider_pid "$1"; }
sfcb_log_ident() { echo sfcb; }
