# Phase: the example IPMI provider (examples/provider/TarvikExampleIpmiProvider) reading two
# simulated BMCs (ipmi_sim, realcimom/lib/bmc.sh; the SDR of the small server of examples/bmc), in a
# world of its own ("ipmi": the IPMI provider and the test authorization service), with basic
# authentication. Through wbemcli: the instances, keys and paths of both nodes as the SDR and the
# library's numbering give them (realcimom/lib/ipmi-expect.awk), 16 clients at once, Reset granted
# and refused, a reading changed on a simulator's console, a failed power supply, a BMC stopped
# and started again, an SDR recompiled with one fan more, and a wrong BMC password; the BMCs'
# passwords nowhere in the syslog, the clients' outputs or the CIMOM's log.

# shellcheck source=realcimom/lib/bmc.sh
source "$RC_REPO/realcimom/lib/bmc.sh"

IPMI_NS=root/cimv2
IPMI_LIB=TarvikExampleIpmiProvider
IPMI_CLASSES="Tarvik_Fan Tarvik_PowerSupply Tarvik_NumericSensor Tarvik_Chassis"
# The nodes, in the order of the provider's configuration (node 0, node 1).
IPMI_NODES=(node0 node1)
# The IPMI entities of the SDR (sdrcomp's names) and the library's entity map for them
# (ipmiEntityId2DeviceId, deviceId2LogicalClass, deviceId2PhysicalClass): name, entity id,
# device id, logical class, physical class.
IPMI_ENTITIES='processor 3 3 Tarvik_Processor Tarvik_Chip
system_board 7 7 Tarvik_HardwareSubSystem Tarvik_Card
power_supply 10 10 Tarvik_PowerSupply Tarvik_PhysicalPackage
system_chassis 23 23 - Tarvik_Chassis
fan_cooling_device 29 29 Tarvik_Fan Tarvik_PhysicalPackage
cooling_unit 30 30 Tarvik_Fan Tarvik_PhysicalPackage'
# What the suite's base library (realcimom/tarvik-base) gives for the system keys.
IPMI_SYSTEM_CLASS=Tarvik_ComputerSystem
IPMI_SYSTEM_NAME='Fix_Me #10'
# The properties an instance view compares, per class.
declare -gA IPMI_VIEW_PROPS=(
    [Tarvik_Fan]="DeviceID ElementName Speed HealthState IpmiNode IpmiAccess IpmiAvailable IpmiUnavailableReason"
    [Tarvik_PowerSupply]="DeviceID ElementName Present Failed HealthState IpmiNode IpmiAccess IpmiAvailable IpmiUnavailableReason"
    [Tarvik_NumericSensor]="DeviceID ElementName SensorNumber EntityId EntityInstance Units HealthState IpmiNode IpmiAccess IpmiAvailable IpmiUnavailableReason"
    [Tarvik_Chassis]="Tag IpmiNodeCount"
)
# The console commands sent to each BMC since it last started (its sensors' state beyond
# server.emu), one a line.
declare -gA IPMI_COMMANDS=()

# ---- the client, as the administrator; each output kept in the phase's directory

# ipmi_wbem OP OBJECT [ARG...]: wbemcli's output and errors, also kept as TIME-OP.out (it runs in
# command substitutions: no counter would survive).
ipmi_wbem() {
    local out=$RC_PHASE_DIR/wbem-${EPOCHREALTIME/./}-$1.out rc=0
    rc_wbem_as "$ADMIN_USER" "$ADMIN_PASSWORD" "$@" >"$out" 2>&1 || rc=$?
    cat "$out"
    return $rc
}

# Object paths as wbemcli prints them, without host and port, the keys sorted.
ipmi_norm_paths() {
    sed 's|^[^/]*/||' | while IFS= read -r line; do
        [ -n "$line" ] || continue
        printf '%s.%s\n' "${line%%.*}" "$(printf '%s' "${line#*.}" | tr ',' '\n' | LC_ALL=C sort | paste -sd ,)"
    done | LC_ALL=C sort
}

# wbemcli -nl ei output as one line per instance: PROPS... in that order, "NULL" for a property
# without a value, quotes dropped; sorted.
ipmi_view() {
    awk -v props="$*" '
        function emit(   j, s) {
            s = ""
            for (j = 1; j <= n; j++) s = s (j > 1 ? " " : "") p[j] "=" ((p[j] in v) && v[p[j]] != "" ? v[p[j]] : "NULL")
            print s
        }
        BEGIN { n = split(props, p, " ") }
        /^-/ { k = substr($0, 2); i = index(k, "="); val = substr(k, i + 1)
               if (val ~ /^".*"$/) val = substr(val, 2, length(val) - 2)
               v[substr(k, 1, i - 1)] = val; next }
        NF { if (started) emit(); started = 1; split("", v) }
        END { if (started) emit() }' | LC_ALL=C sort
}

# The expected answer for CLASS, WHAT (names, view), from the nodes named (INDEX:NAME...).
ipmi_expected() {
    local cls=$1 what=$2 entry idx name
    shift 2
    for entry in "$@"; do
        idx=${entry%%:*} name=${entry#*:}
        awk -v cls="$cls" -v what="$what" -v node="$idx" -v nodes=${#IPMI_NODES[@]} \
            -v access="LAN 2.0 $(bmc_host "$name")" -v ns="$IPMI_NS" -v entities="$IPMI_ENTITIES" \
            -v system_class="$IPMI_SYSTEM_CLASS" -v system_name="$IPMI_SYSTEM_NAME" \
            -f "$RC_REPO/realcimom/lib/ipmi-expect.awk" "$(bmc_dir "$name")/server.sdrs" \
            <(cat "$BMC_SOURCES/server.emu"; printf '%s' "${IPMI_COMMANDS[$name]:-}")
    done | LC_ALL=C sort
}

# The keys that the staged MOFs (IPMI_MOFS) declare for CLASS, one a line.
ipmi_declared_keys() {
    awk -v cls="$1" '
        $1 == "class" { incls = ($2 == cls); next }
        !incls { next }
        /^};/ { incls = 0; next }
        # A key: "[Key ...]" (the qualifiers may hold ";"), then "TYPE NAME;".
        /\[Key/ { key = 1 }
        key == 1 && /\]/ { key = 2; line = $0; sub(/.*\]/, "", line); if (line !~ /;/) next }
        key == 1 { next }
        key == 2 { if (line == "") line = $0
                   if (line ~ /;/) { sub(/;.*/, "", line); n = split(line, w, /[ \t]+/); print w[n]; key = 0 }
                   line = "" }
    ' "${IPMI_MOFS[@]}"
}

# Expected paths as the CIMOM answers them: where it drops the keys a class does not declare
# (its undeclared_keys), only the declared ones.
ipmi_cimom_paths() {
    local cls=$1 keys
    if [ "$(cimom_expect undeclared_keys)" = kept ]; then
        cat
        return
    fi
    keys=$(ipmi_declared_keys "$cls" | paste -sd '|')
    while IFS= read -r line; do
        printf '%s.%s\n' "${line%%.*}" "$(printf '%s' "${line#*.}" | tr ',' '\n' | grep -E "^($keys)=" | paste -sd ,)"
    done
}

# Every node, as INDEX:NAME.
IPMI_ALL=()
for ipmi_i in "${!IPMI_NODES[@]}"; do IPMI_ALL+=("$ipmi_i:${IPMI_NODES[$ipmi_i]}"); done
unset ipmi_i

# ipmi_check_class TITLE CLASS NODE...: the names and the instances of CLASS are exactly the
# expected ones for the nodes given (INDEX:NAME).
ipmi_check_class() {
    local title=$1 cls=$2
    shift 2
    check_eq "$title: $cls names" "$(ipmi_expected "$cls" names "$@" | ipmi_cimom_paths "$cls")" \
        "$(ipmi_wbem ein "$IPMI_NS:$cls" | ipmi_norm_paths)"
    check_eq "$title: $cls instances" "$(ipmi_expected "$cls" view "$@")" \
        "$(ipmi_wbem ei "$IPMI_NS:$cls" | ipmi_view "${IPMI_VIEW_PROPS[$cls]}")"
}

# A console command to BMC NAME, remembered for the expectation.
ipmi_console() {
    if bmc_console "$1" "$2" >>"$(bmc_log "$1")" 2>&1; then
        IPMI_COMMANDS[$1]+="$2"$'\n'
    else
        check_fail "$1's console takes: $2" "$(tail -n 3 "$(bmc_log "$1")")"
    fi
}

# (Re)starts BMC NAME with the SDR of SOURCE...; its sensors start again from server.emu.
ipmi_bmc_start() {
    local name=$1
    shift
    bmc_start "$name" "$@"
    IPMI_COMMANDS[$name]=
}

ipmi_fan_path() {  # NODE-DEVICE-ID
    printf '%s:Tarvik_Fan.SystemCreationClassName="%s",SystemName="%s",CreationClassName="Tarvik_Fan",DeviceID="%s"' \
        "$IPMI_NS" "$IPMI_SYSTEM_CLASS" "$IPMI_SYSTEM_NAME" "$1"
}

# The provider's log lines about a BMC: WHAT "stops" or "again", NAME.
ipmi_bmc_line() {
    local host
    host=$(bmc_host "$2" | sed 's/\./\\./g')
    if [ "$1" = stops ]; then
        echo "^warning [^ ]+: TarvikExampleIpmiProvider: BMC $2 \\(LAN 2\\.0 $host\\) does not answer, its instances are left out: $3"
    else
        echo "^info [^ ]+: TarvikExampleIpmiProvider: BMC $2 \\(LAN 2\\.0 $host\\) answers again\$"
    fi
}

# ---- the checks

ipmi_check_load() {
    local clients=16 per=${RC_IPMI_REQUESTS_PER_CLIENT:-8} dir=$RC_PHASE_DIR/clients c pids=() expected
    mkdir -p "$dir"
    expected=$(ipmi_expected Tarvik_NumericSensor view "${IPMI_ALL[@]}")
    local start
    start=$(now)
    for c in $(seq 1 $clients); do
        (
            for k in $(seq 1 "$per"); do
                if rc_wbem_as "$ADMIN_USER" "$ADMIN_PASSWORD" ei "$IPMI_NS:Tarvik_NumericSensor" \
                    >"$dir/$c-$k.out" 2>&1; then
                    ipmi_view "${IPMI_VIEW_PROPS[Tarvik_NumericSensor]}" <"$dir/$c-$k.out" >"$dir/$c-$k.view"
                else
                    mv "$dir/$c-$k.out" "$dir/$c-$k.err"
                fi
            done
        ) &
        pids+=($!)
        rc_track_pid $!
    done
    rc_wait_tracked "${pids[@]}"
    # A measurement, not a check: the rate of these requests (20 sensors read from two BMCs in
    # each), in $RC_CHECK_LOGS/ipmi-load-report.txt.
    local report
    report=$(awk -v s="$start" -v e="$(now)" -v n=$((clients * per)) -v c=$clients \
        'BEGIN { printf "%d enumerations of the sensors from %d clients in %.1f s (%.0f/s)", n, c, e - s, n / (e - s) }')
    rc_log "IPMI load: $report"
    echo "$report" >>"$RC_CHECK_LOGS/ipmi-load-report.txt"
    local total=$((clients * per)) failed wrong=0 f
    failed=$(find "$dir" -name '*.err' | wc -l)
    for f in "$dir"/*.view; do
        [ "$(cat "$f")" = "$expected" ] || wrong=$((wrong + 1))
    done
    check_eq "$clients clients at once, $total requests of the sensors: none failed, none wrong" \
        "0 failed, 0 wrong" "$failed failed, $wrong wrong"
    [ "$failed" = 0 ] || rc_log "first failure: $(head -c 400 "$(find "$dir" -name '*.err' | head -n 1)")"
}

ipmi_check_reset() {
    check_eq "Reset of node 1's fan by the administrator" "$(ipmi_fan_path 10029.1) Reset: 0" \
        "$(ipmi_wbem cm "$(ipmi_fan_path 10029.1)" Reset | sed 's|^[^/]*/||')"
    local out
    out=$(RC_USER=$OPER_USER RC_PASSWORD=$OPER_PASSWORD rc_wbem cm "$(ipmi_fan_path 29.1)" Reset 2>&1 |
        tee "$RC_PHASE_DIR/reset-refused.out")
    check_match "Reset refused to another user" \
        'CIM_ERR_ACCESS_DENIED: No administrative privilege' "$out"
}

ipmi_check_stop_start() {
    local mark log
    mark=$(rc_syslog_mark)
    bmc_stop node1
    ipmi_check_class "node1 stopped" Tarvik_Fan 0:node0
    check_eq "node1 stopped, a second request: node0's fans" \
        "$(ipmi_expected Tarvik_Fan names 0:node0 | ipmi_cimom_paths Tarvik_Fan)" \
        "$(ipmi_wbem ein "$IPMI_NS:Tarvik_Fan" | ipmi_norm_paths)"
    ipmi_bmc_start node1
    ipmi_check_class "node1 started again" Tarvik_Fan "${IPMI_ALL[@]}"
    log=$(rc_syslog_since "$mark")
    check_count "node1 stopped: one warning naming it and the cause" 1 "$(ipmi_bmc_line stops node1 '.+')" "$log"
    check_count "node1 started again: one info line" 1 "$(ipmi_bmc_line again node1)" "$log"
    check_no_match "node1 stopped: nothing about node0" 'BMC node0 ' "$log"
}

ipmi_check_extra_fan() {
    ipmi_bmc_start node0 server.sdrs extra-fan.sdrs
    check_match "node0's SDR recompiled with one fan more (29.3)" 'DeviceID="29\.3"' \
        "$(ipmi_expected Tarvik_Fan names 0:node0)"
    ipmi_check_class "node0's SDR with one fan more" Tarvik_Fan "${IPMI_ALL[@]}"
    ipmi_check_class "node0's SDR with one fan more" Tarvik_NumericSensor "${IPMI_ALL[@]}"
}

ipmi_check_wrong_password() {
    local mark log
    IPMI_WRONG_PASSWORD=Wrong-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    bmc_write_config "$IPMI_CONFIG" node0 "node1=$IPMI_WRONG_PASSWORD"
    # A new provider process reads the configuration file: the CIMOM restarted.
    cimom_restart
    mark=$(rc_syslog_mark)
    ipmi_check_class "node1 with a wrong password" Tarvik_PowerSupply 0:node0
    log=$(rc_syslog_since "$mark")
    check_count "a wrong password: one warning naming the BMC and the cause" 1 \
        "$(ipmi_bmc_line stops node1 'cannot open a session: password invalid$')" "$log"
}

# The passwords of the BMCs (right and wrong) in no syslog line, client output or CIMOM log.
ipmi_check_no_password() {
    local pw where found=
    where=("$RC_SYSLOG" "$RC_CHECK_LOGS"/*.log)
    for pw in "${BMC_PASSWORD[node0]}" "${BMC_PASSWORD[node1]}" "$IPMI_WRONG_PASSWORD"; do
        found+=$(grep -rlF -- "$pw" "${where[@]}" "$RC_PHASE_DIR" 2>/dev/null)
    done
    check_eq "no BMC password in the syslog, the clients' outputs or $CIMOM_DAEMON's log" "" "$found"
}

check_ipmi_provider() {
    if [ ! -f "$RC_PREFIX/lib/cmpi-published/lib$IPMI_LIB.so" ]; then
        check_fail "the example IPMI provider is built" "no lib$IPMI_LIB.so: libfreeipmi-dev missing? (sudo bash .ci/install-deps)"
        return
    fi
    bmc_init
    local d=$RC_REPO/examples/provider
    local unit
    unit=$(rc_stage_unit example-ipmi "$d/TarvikExampleIpmiProvider.reg" "$d/Tarvik_Fan.mof" "$d/TarvikExampleIpmi.mof")
    IPMI_MOFS=("$RC_REPO/realcimom/providers/authz/tarvik-services.mof" "$unit/example-ipmi.mof")
    RC_STAGE_DIRS="$RC_REPO/realcimom/providers/authz $unit" cimom_stage ipmi
    local n
    for n in "${IPMI_NODES[@]}"; do
        # New ports and passwords in each CIMOM.
        bmc_forget "$n"
        ipmi_bmc_start "$n"
    done
    IPMI_CONFIG=$RC_RUN/ipmi-provider/bmcs.conf
    IPMI_WRONG_PASSWORD=
    # The provider's SDR cache starts empty in each CIMOM.
    rm -rf "$RC_RUN/ipmi-provider"
    mkdir -p "$RC_RUN/ipmi-provider" && chmod 700 "$RC_RUN/ipmi-provider"
    bmc_write_config "$IPMI_CONFIG" "${IPMI_NODES[@]}"
    export TARVIK_EXAMPLE_BMC_CONFIG=$IPMI_CONFIG
    cimom_start ipmi --auth --binding published
    # Every request of the phase's helpers (config_create, rc_wbem) as the administrator.
    # shellcheck disable=SC2034
    local RC_USER=$ADMIN_USER RC_PASSWORD=$ADMIN_PASSWORD
    config_create Tarvik_Config ipmi \
        "Namespace=\"$IPMI_NS\",InteropNamespace=\"root/interop\",StageNamespace=\"$IPMI_NS\""
    config_create Tarvik_NameSpaceConfig hal "Name=\"hal\",NameSpace=\"$IPMI_NS\",Priority=1"

    local cls
    for cls in $IPMI_CLASSES; do
        ipmi_check_class "two nodes" "$cls" "${IPMI_ALL[@]}"
    done
    ipmi_check_reset
    ipmi_check_load

    ipmi_console node1 "sensor_set_value 0x20 0 2 25 0"
    ipmi_check_class "node1's Fan 2 read 25 (1250 RPM) on its console" Tarvik_Fan "${IPMI_ALL[@]}"
    ipmi_console node0 "sensor_set_bit_clr_rest 0x20 0 7 1 1 0"
    ipmi_check_class "node0's PSU 2 failed on its console" Tarvik_PowerSupply "${IPMI_ALL[@]}"

    ipmi_check_stop_start
    ipmi_check_extra_fan
    ipmi_check_wrong_password

    cimom_stop
    bmc_stop_all
    unset TARVIK_EXAMPLE_BMC_CONFIG
    ipmi_check_no_password
}

phase_add "IPMI provider, two simulated BMCs" 120 exists check_ipmi_provider
