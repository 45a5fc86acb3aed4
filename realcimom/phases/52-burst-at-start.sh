# Phase: 16 clients the instant a fresh CIMOM answers, before the probe's process exists. The last
# phase on the world "full" as the first phase left it: it stops the CIMOM.

# The CIMOM started afresh; 16 clients the instant it answers its first request (an enumeration of
# class names, which no provider of the suite serves), when the probe's provider process does
# not exist yet. Every answer right or a CIM or connection error, none hung, none the defaults.
check_burst_at_start() {
    local name="burst at start" dir=$RC_PHASE_DIR/clients i pid
    cimom_stop
    rm -rf "$dir"
    mkdir -p "$dir"
    cimom_start full
    for i in $(seq 1 1000); do
        timeout 10 wbemcli -nl ecn "$(rc_url)/root/cimv2" >/dev/null 2>&1 && break
        cimom_running || break
        sleep 0.01
    done
    if pid=$(cimom_provider_pid "$PROBE_LIB"); then
        check_fail "$name: the probe's process does not exist yet" "pid $pid"
    fi
    start_fault_clients "$dir" 16
    sleep 3
    stop_fault_clients "$dir"
    check_fault_outcomes "$name" "$dir"
    cimom_stop
}

phase_add "burst at start" 120 exists check_burst_at_start
