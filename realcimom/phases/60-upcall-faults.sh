# Phase: the provider that answers an up-call fails while the caller waits. The library's privilege
# check is an up-call from the probe's process to the authorization provider (a method call);
# that provider is held (SIGSTOP) while a caller waits, then:
#   1. released after the caller's process was killed and its successor asked the same provider:
#      the late answer to the dead process must not reach the successor, which must get its own
#      (the administrator granted, never the other user's refusal);
#   2. killed: the waiting up-call must end at once with an error, which the library answers with a
#      refusal, and the caller's process must make its next up-call as before.

# privilege_bg USER PASSWORD FILE: the privilege check in the background; its answer in FILE,
# the time it ended in FILE.end; the client's pid in PRIV_PID.
PRIV_PID=
privilege_bg() {
    (
        RC_WBEM_TIMEOUT=$FAULT_HANG_SECONDS privilege_as "$1" "$2" >"$3"
        now >"$3.end"
    ) &
    PRIV_PID=$!
    rc_track_pid "$PRIV_PID"
}

# check_waiting NAME SECONDS FILE: the client PRIV_PID still waits after SECONDS (else what it
# answered, in FILE, is the detail).
check_waiting() {
    sleep "$2"
    if kill -0 "$PRIV_PID" 2>/dev/null; then
        check_pass "$1"
    else
        check_fail "$1" "$(cat "$3")"
    fi
}

check_upcall_faults() {
    cimom_start full --auth --binding published
    local authz probe_pid killed_at out dir=$RC_PHASE_DIR mark log
    check_eq "up-call faults: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    authz=$(cimom_provider_pid "$AUTHZ_LIB")
    probe_pid=$(cimom_provider_pid "$PROBE_LIB")

    # 1. A late answer: the caller killed while its up-call is held, the successor asks the same
    # provider, then the held provider answers both.
    kill -STOP "$authz"
    privilege_bg "$OPER_USER" "$OPER_PASSWORD" "$dir/late-first.out"
    check_waiting "the first caller waits while the authorization provider is held" 1 "$dir/late-first.out"
    kill -KILL "$probe_pid"
    rc_wait_tracked "$PRIV_PID"
    wait_gone "$probe_pid"
    privilege_bg "$ADMIN_USER" "$ADMIN_PASSWORD" "$dir/late-second.out"
    check_waiting "the successor's up-call waits behind the held one" 2 "$dir/late-second.out"
    kill -CONT "$authz"
    rc_wait_tracked "$PRIV_PID"
    check_eq "the successor gets its own answer, not the dead process's" granted \
        "$(cat "$dir/late-second.out")"
    check_eq "the next answers are not one behind: another user refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(RC_WBEM_TIMEOUT=$FAULT_HANG_SECONDS privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    check_eq "the next answers are not one behind: the administrator granted" granted \
        "$(RC_WBEM_TIMEOUT=$FAULT_HANG_SECONDS privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    local successor
    successor=$(cimom_provider_pid "$PROBE_LIB")
    if [ -n "$successor" ] && [ "$successor" != "$probe_pid" ]; then
        check_pass "the successor is a new process (was $probe_pid, now $successor)"
    else
        check_fail "the successor is a new process" "was $probe_pid, now ${successor:-none}"
    fi

    # 2. The answering process killed while it holds the up-call.
    authz=$(cimom_provider_pid "$AUTHZ_LIB")
    probe_pid=$(cimom_provider_pid "$PROBE_LIB")
    mark=$(rc_syslog_mark)
    kill -STOP "$authz"
    privilege_bg "$ADMIN_USER" "$ADMIN_PASSWORD" "$dir/killed.out"
    check_waiting "the up-call waits while the authorization provider is held" 1 "$dir/killed.out"
    killed_at=$(now)
    kill -KILL "$authz"
    rc_wait_tracked "$PRIV_PID"
    out=$(cat "$dir/killed.out")
    check_eq "the authorization provider killed during the up-call: the caller is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" "$out"
    if [ -f "$dir/killed.out.end" ] && ! elapsed_at_least "$killed_at" "$(cat "$dir/killed.out.end")" 5; then
        check_pass "the up-call ends at once when its answering process dies"
    else
        check_fail "the up-call ends at once when its answering process dies" \
            "killed at $killed_at, ended at $(cat "$dir/killed.out.end" 2>/dev/null)"
    fi
    log=$(rc_syslog_since "$mark")
    check_match "the library logs the CIMOM's text of the failed up-call" \
        "caught exception rc=[0-9]+ msg='$(cimom_expect upcall_lost_text "$AUTHZ_LIB")'" "$log"
    check_eq "the caller's next up-call is answered (a new authorization process)" granted \
        "$(RC_WBEM_TIMEOUT=$FAULT_HANG_SECONDS privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    check_eq "the caller's process is the same" "$probe_pid" "$(cimom_provider_pid "$PROBE_LIB")"

    cimom_stop
}

phase_add "up-call faults" 180 exists check_upcall_faults
