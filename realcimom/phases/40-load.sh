# Phase: load: two rounds of 16 clients, every answer identical and right, the provider process's
# memory reported.

# One client: N requests, each answer's view into DIR/CLIENT-K.
load_client() {
    local dir=$1 client=$2 n=$3 k out rc
    for k in $(seq 1 "$n"); do
        rc=0
        out=$(timeout 60 wbemcli -nl ei "$(rc_url)/$PROBE_CLASS" 2>&1) || rc=$?
        if [ $rc = 0 ]; then
            probe_view "$out" >"$dir/$client-$k.ok"
        else
            printf 'rc=%s\n%s\n' "$rc" "$out" >"$dir/$client-$k.err"
        fi
    done
}

# One round of load: ROUND (1, 2, ...). A second round shows whether the provider's memory
# keeps growing once the first has warmed it up.
check_load() {
    local round=$1 clients=16 per=130 dir=$RC_PHASE_DIR pid rss_before rss_after start end
    rm -rf "$dir"
    mkdir -p "$dir"
    pid=$(cimom_provider_pid "$PROBE_LIB")
    rss_before=$(rc_rss_kib "$pid")
    start=$(now)
    local c pids=()
    for c in $(seq 1 $clients); do
        load_client "$dir" "$c" "$per" &
        pids+=($!)
        rc_track_pid $!
    done
    rc_wait_tracked "${pids[@]}"
    end=$(now)
    rss_after=$(rc_rss_kib "$pid")
    local total=$((clients * per)) ok err distinct
    ok=$(find "$dir" -name '*.ok' | wc -l)
    err=$(find "$dir" -name '*.err' | wc -l)
    check_eq "load round $round: $clients clients, $total requests, every one answered" "$total 0" "$ok $err"
    [ "$err" = 0 ] || rc_log "first failure: $(cat "$(find "$dir" -name '*.err' | head -n 1)")"
    distinct=$(cat "$dir"/*.ok | LC_ALL=C sort | uniq -c | awk -v n="$total" '$1 != n' | wc -l)
    check_eq "load round $round: every answer identical and right" "0" "$distinct"
    local same=0
    [ "$(cat "$(find "$dir" -name '*.ok' | head -n 1)")" = "$STEADY_VIEW" ] && same=1
    check_eq "load round $round: the answer is the configured one" 1 "$same"
    check_eq "load round $round: the same provider process throughout" "$pid" "$(cimom_provider_pid "$PROBE_LIB")"
    LOAD_REPORT=$(awk -v r="$round" -v n="$total" -v c="$clients" -v s="$start" -v e="$end" \
        -v b="$rss_before" -v a="$rss_after" 'BEGIN { printf "round %d: %d requests from %d clients in %.1f s (%.0f/s); provider RSS %d KiB before, %d KiB after", r, n, c, e - s, n / (e - s), b, a }')
    rc_log "load $LOAD_REPORT"
    echo "$LOAD_REPORT" >>"$RC_CHECK_LOGS/load-report.txt"
}

phase_add "load round 1" 300 exists check_load 1
phase_add "load round 2" 300 exists check_load 2
