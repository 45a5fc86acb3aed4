# Phase: the CIMOM restarted on the same port under busy clients.

# Restarts the CIMOM (sfcbd or cimserver, same port) while 8 clients keep sending.
check_restart_cimom() {
    local name="$CIMOM_DAEMON restarted" dir=$RC_PHASE_DIR/clients mark old
    rm -rf "$dir"
    mkdir -p "$dir"
    probe >/dev/null
    old=$(cimom_provider_pid "$PROBE_LIB")
    mark=$(rc_syslog_mark)
    start_fault_clients "$dir" 8
    sleep "$(random_delay 1.5)"
    RC_KEEP_PORT=1 cimom_restart
    sleep 2
    stop_fault_clients "$dir"
    check_fault_outcomes "$name" "$dir"
    after_fault "$name" "$mark" "$old"
}

phase_add "CIMOM restarted" 180 exists check_restart_cimom
