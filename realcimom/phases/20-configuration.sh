# Phase: configuration from instances that wbemcli created, changed, read again; what the CIMOM
# answers a provider's getInstance up-call and puts in its context.

# What the CIMOM answers a provider's getInstance up-call and puts in its context, as the test
# kit's provider host must answer too (tests/hosted/test_hosted_library.cpp asks the same).
check_upcall_answers() {
    local get=Namespace=root/config,ClassName=Tarvik_NameSpaceConfig
    check_eq "up-call getInstance: every property" "rc=0 InstanceID;Name;NameSpace;Priority" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=hal")"
    check_eq "up-call getInstance: a key name in other case" "rc=0 InstanceID;Name;NameSpace;Priority" \
        "$(probe_call GetInstance "$get,KeyName=instanceid,KeyValue=hal")"
    check_eq "up-call getInstance: a property list" "rc=0 $(cimom_expect listed_properties)" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=hal,Properties=priority")"
    check_eq "up-call getInstance: no such instance" "rc=6 msg=$(cimom_expect not_found_text)" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=nosuch")"
    check_eq "context entries" "$(cimom_expect context_entries)" "$(probe_call ContextEntries)"
}

check_configuration() {
    config_create Tarvik_Config main \
        'Namespace="root/smash",InteropNamespace="root/interop2",StageNamespace="root/stage"'
    # Written in this order; sfcb and OpenPegasus (BIN repository) enumerate in the order of the
    # last write.
    config_create Tarvik_NameSpaceConfig ipmi 'Name="ipmi",NameSpace="root/ipmi",Priority=2'
    config_create Tarvik_NameSpaceConfig hal 'Name="hal",NameSpace="root/hal",Priority=1'
    config_create Tarvik_NameSpaceConfig other 'Name="other",NameSpace="root/other",Priority=7'
    config_create Tarvik_IgnoreInstanceConfig fan 'ClassName="Tarvik_Fan",MatchProp="DeviceID",MatchValue="29.2"'
    config_create Tarvik_IgnoreInstanceConfig disk 'ClassName="Tarvik_DiskDrive",MatchProp="ElementName",MatchValue="Disk 0"'
    config_create Tarvik_IgnoreInstanceConfig fan2 'ClassName="Tarvik_Fan",MatchProp="ElementName",MatchValue="Fan 3"'

    check_upcall_answers

    local order
    order=$(rc_wbem ein root/config:Tarvik_NameSpaceConfig | sed -n 's/.*[Ii]nstance[Ii][Dd]="\([^"]*\)".*/\1/p' | tr '\n' ' ')
    check_eq "$CIMOM_NAME enumerates the aggregate namespaces in the order written" "ipmi hal other " "$order"

    local before
    before=$(probe_view "$(probe)")
    check_eq "before the re-read: the defaults stay" "$DEFAULT_VIEW" "$before"

    local mark
    mark=$(rc_syslog_mark)
    check_eq "re-read" "done" "$(probe_call ReRead)"
    local first
    first=$(expected_view root/smash root/interop2 root/stage root/hal root/ipmi \
        'ipmi=root/ipmi/2;hal=root/hal/1;other=root/other/7' 'root/ipmi;root/hal;root/other' \
        'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3' 0 FALSE "$NO_NODES")
    check_eq "configuration from the instances" "$first" "$(probe_view "$(probe)")"
    local log
    log=$(rc_syslog_since "$mark")
    check_count "the re-read reads once" 1 '^debug [^ ]+: SmashConfigImpl: readConfig$' "$log"
    check_no_match "the re-read warns of nothing" '^(warning|err) [^ ]+: (interop|Unable|Found no)' "$log"

    # Change: a new SMASH namespace, hal rewritten (so it comes last), other gone, one more rule.
    config_modify Tarvik_Config main 'Namespace="root/smash2"'
    config_modify Tarvik_NameSpaceConfig hal 'NameSpace="root/hal2",Priority=9'
    config_delete Tarvik_NameSpaceConfig other
    config_create Tarvik_IgnoreInstanceConfig psu 'ClassName="Tarvik_PowerSupply",MatchProp="DeviceID",MatchValue="10.1"'
    local changed
    changed=$(expected_view root/smash2 root/interop2 root/stage root/hal2 root/ipmi \
        'ipmi=root/ipmi/2;hal=root/hal2/9' 'root/ipmi;root/hal2' \
        'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3;Tarvik_PowerSupply.DeviceID=10.1' \
        0 FALSE "$NO_NODES")
    check_eq "changed instances: no new values before the re-read" "$first" "$(probe_view "$(probe)")"
    check_eq "re-read after the change" "done" "$(probe_call ReRead)"
    check_eq "the new values after the re-read" "$changed" "$(probe_view "$(probe)")"

    # A Tarvik_Config with only Namespace set: the CIMOM gives CIM NULL for the others, read as
    # empty, with no default.
    config_delete Tarvik_Config main
    config_create Tarvik_Config partial 'Namespace="root/partial"'
    check_eq "re-read with a partial Tarvik_Config" "done" "$(probe_call ReRead)"
    check_eq "CIM NULL namespaces read as empty, no default" \
        "$(expected_view root/partial "" "" root/hal2 root/ipmi 'ipmi=root/ipmi/2;hal=root/hal2/9' \
            'root/ipmi;root/hal2' \
            'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3;Tarvik_PowerSupply.DeviceID=10.1' \
            0 FALSE "$NO_NODES")" "$(probe_view "$(probe)")"
    config_delete Tarvik_Config partial
    config_create Tarvik_Config main \
        'Namespace="root/smash2",InteropNamespace="root/interop2",StageNamespace="root/stage"'
    check_eq "re-read with the full Tarvik_Config again" "done" "$(probe_call ReRead)"
    check_eq "the full configuration again" "$changed" "$(probe_view "$(probe)")"
}

phase_add configuration 180 exists check_configuration
