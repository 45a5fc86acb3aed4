# Phase: the probe's provider process killed six times under busy clients.

# Kills the probe's provider process with SIGKILL, KILLS times, while 8 clients keep sending:
# the odd kills at a random instant, the even ones while a request is inside the process
# (kill_busy). After each kill the clients' next requests start a new process.
check_kill_provider() {
    local name="provider killed" dir=$RC_PHASE_DIR/clients kills=${RC_KILLS:-6} i pid pids=() mark
    rm -rf "$dir"
    mkdir -p "$dir"
    probe >/dev/null
    mark=$(rc_syslog_mark)
    start_fault_clients "$dir" 8
    for i in $(seq 1 "$kills"); do
        pid=
        # The process that serves the clients now (a new one after the last kill).
        while [ -z "$pid" ] || [[ " ${pids[*]} " == *" $pid "* ]]; do
            pid=$(cimom_provider_pid "$PROBE_LIB")
            [ -n "$pid" ] && [[ " ${pids[*]} " != *" $pid "* ]] || sleep 0.05
        done
        pids+=("$pid")
        if [ $((i % 2)) = 1 ]; then
            sleep "$(random_delay 1.5)"
            kill -KILL "$pid" 2>/dev/null
        else
            kill_busy "$pid"
        fi
        wait_gone "$pid"
    done
    sleep 1
    stop_fault_clients "$dir"
    check_fault_outcomes "$name" "$dir"
    after_fault "$name" "$mark" "${pids[*]}"
}

phase_add "provider killed" 180 exists check_kill_provider
