# Phase: the first requests, with no configuration yet: several clients at once get the defaults after
# the waits, and the library reads once. The phase stages and starts the world "full", which
# the phases up to the burst at start use.

check_first_read_defaults() {
    cimom_stage full
    cimom_start full
    local mark clients=4 i start
    mark=$(rc_syslog_mark)
    start=$(now)
    local pids=()
    for i in $(seq 1 $clients); do
        (
            probe >"$RC_PHASE_DIR/first-$i.out" 2>&1
            echo "$?" >"$RC_PHASE_DIR/first-$i.rc"
            now >"$RC_PHASE_DIR/first-$i.end"
        ) &
        pids+=($!)
        rc_track_pid $!
    done
    rc_wait_tracked "${pids[@]}"
    local same=1 waited=1 view
    for i in $(seq 1 $clients); do
        view=$(probe_view "$(cat "$RC_PHASE_DIR/first-$i.out")")
        [ "$(cat "$RC_PHASE_DIR/first-$i.rc")" = 0 ] && [ "$view" = "$DEFAULT_VIEW" ] || {
            same=0
            check_fail "first request $i: the defaults" "$(cat "$RC_PHASE_DIR/first-$i.out")"
        }
        elapsed_at_least "$start" "$(cat "$RC_PHASE_DIR/first-$i.end")" 10 || waited=0
    done
    [ $same = 1 ] && check_pass "no Tarvik_Config: $clients clients at once get the same defaults"
    if [ $waited = 1 ]; then
        check_pass "no Tarvik_Config: every first request waits at least 10 s"
    else
        check_fail "no Tarvik_Config: every first request waits at least 10 s" \
            "start $start, ends $(cat "$RC_PHASE_DIR"/first-*.end | tr '\n' ' ')"
    fi
    local log
    log=$(rc_syslog_since "$mark")
    check_count "one configuration read for the concurrent first requests" 1 \
        '^debug [^ ]+: SmashConfigImpl: readConfig$' "$log"
    check_count "debug line of the fetch" 1 \
        '^debug [^ ]+: SmashConfigImpl: Fetch root/config in Tarvik_Config$' "$log"
    check_count "two warnings, one per pause" 2 \
        '^warning [^ ]+: interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s$' "$log"
    check_count "error line after three empty answers" 1 \
        '^err [^ ]+: interopServerProvider did not report after 3 tries, using default$' "$log"
    check_count "debug line of the interop default" 1 \
        "^debug [^ ]+: m_interopNs not set, using builtin value 'root/interop'\$" "$log"
    check_no_match "no Tarvik_Chassis: nothing logged about the node count" \
        'Failed to get IPMI node count' "$log"
}

phase_add "first read, no configuration" 120 absent check_first_read_defaults
