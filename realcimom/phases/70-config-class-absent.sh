# Phase: Tarvik_Config absent from the repository.

check_absent_class() {
    cimom_stage noconfig -x Tarvik_Config
    cimom_start noconfig
    config_create Tarvik_NameSpaceConfig hal 'Name="hal",NameSpace="root/hal",Priority=1'
    config_create Tarvik_IgnoreInstanceConfig fan 'ClassName="Tarvik_Fan",MatchProp="DeviceID",MatchValue="29.2"'
    local mark log start end out
    mark=$(rc_syslog_mark)
    start=$(now)
    out=$(probe)
    end=$(now)
    check_eq "Tarvik_Config absent: defaults, the other classes still read" \
        "$(expected_view root/cimv2 root/interop root/cimv2 root/hal "" 'hal=root/hal/1' 'root/hal' \
            'Tarvik_Fan.DeviceID=29.2' 0 FALSE "$NO_NODES")" "$(probe_view "$out")"
    if elapsed_at_least "$start" "$end" 5; then
        check_fail "Tarvik_Config absent: no pause" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') s"
    else
        check_pass "Tarvik_Config absent: no pause"
    fi
    log=$(rc_syslog_since "$mark")
    check_count "Tarvik_Config absent: the warning with $CIMOM_NAME's status text" 1 \
        "^warning [^ ]+: Unable to retrieve static configuration data from CIMOM, $(cimom_expect invalid_class Tarvik_Config)\$" "$log"
    check_no_match "Tarvik_Config absent: no waiting" 'waiting 5s|did not report' "$log"
    cimom_stop
}

phase_add "Tarvik_Config absent" 90 absent check_absent_class
