# Phase: the IPMI node count from a Tarvik_Chassis, learned once per provider process.

check_ipmi() {
    local mark log
    # A chassis whose IpmiNodeCount was never set: CIM NULL, a failed read, not a count.
    rc_wbem ci 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'Tag="chassis-1"' >/dev/null
    check_eq "the chassis's count is CIM NULL in the CIMOM" "-IpmiNodeCount=" \
        "$(rc_wbem gi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' | grep '^-IpmiNodeCount=')"
    mark=$(rc_syslog_mark)
    check_eq "CIM NULL node count: no nodes" "$(CONFIGURED_VIEW_NODES 0 FALSE "$NO_NODES")" \
        "$(probe_view "$(probe)")"
    log=$(rc_syslog_since "$mark")
    check_match "CIM NULL node count: the warning, at warning priority" \
        '^warning [^ ]+: Failed to get IPMI node count from Tarvik_Chassis: \(no message\)$' "$log"

    if [ -e /dev/ipmi1 ]; then
        rc_log "note: inside the suite's private /dev there is a /dev/ipmi1"
    fi
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=2' >/dev/null
    check_eq "node count 2, no device files: the reason names the last node" \
        "$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")" "$(probe_view "$(probe)")"
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=5' >/dev/null
    check_eq "the count is learned once per process" \
        "$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")" "$(probe_view "$(probe)")"
    # Back to 2, so that a new provider process learns what the old one knew.
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=2' >/dev/null
    STEADY_VIEW=$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")
}

phase_add "node count" 90 exists check_ipmi
