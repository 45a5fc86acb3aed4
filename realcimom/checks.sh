# The real-CIMOM suite's checks of the library, sourced by realcimom/run after lib.sh; every
# answer comes through wbemcli from the probe provider (realcimom/providers/probe) running
# inside sfcbd. rc_run_checks runs them all, each phase with the sfcbd it needs.

PROBE_CLASS=root/cimv2:Tarvik_LibraryProbe
PROBE_PATH='root/cimv2:Tarvik_LibraryProbe.Name="probe"'
PROBE_LIB=TarvikLibraryProbe
# The users and passwords of the suite's users file (realcimom/test-users).
user_password() {
    awk -F'\t' -v u="$1" '!/^#/ && $1 == u { print $2; exit }' "$RC_REPO/realcimom/test-users"
}
ADMIN_USER=tarvikadmin
ADMIN_PASSWORD=$(user_password "$ADMIN_USER")
OPER_USER=tarvikoper
OPER_PASSWORD=$(user_password "$OPER_USER")
PERCENT_USER='%s%n%x%p'
PERCENT_PASSWORD=$(user_password "$PERCENT_USER")
GUEST_PASSWORD=$(user_password '*')
# sfcb refuses requests whose headers exceed 5000 bytes, so the long name stays below that once
# base64-encoded.
LONG_USER=$(printf '%%n%%s%%x%.0s' $(seq 1 500))

NO_NODES="No IPMI nodes were found on this system"

# The probe's answer without its process id, one "-Name=value" line per property, sorted.
probe_view() {
    printf '%s\n' "$1" | grep '^-' | grep -v '^-ProcessId=' | LC_ALL=C sort
}

probe() { rc_wbem ei "$PROBE_CLASS"; }
probe_pid() { rc_prop ProcessId "$1"; }

# The expected view: SMASH INTEROP STAGE HAL IPMI AGGREGATES LIST IGNORES NODES AVAILABLE REASON.
# The rules for Tarvik_Fan are those of IGNORES that name it; the namespace "other" is the first
# of AGGREGATES so named.
expected_view() {
    local fan other
    fan=$(printf '%s\n' "$8" | tr ';' '\n' | grep '^Tarvik_Fan\.' | paste -sd ';')
    other=$(printf '%s\n' "$6" | tr ';' '\n' | sed -n 's|^other=\(.*\)/[0-9]*$|\1|p' | head -n 1)
    printf '%s\n' \
        "-SmashNs=\"$1\"" "-InteropNs=\"$2\"" "-StageNs=\"$3\"" "-HalNs=\"$4\"" "-IpmiNs=\"$5\"" \
        "-AggregateNamespaces=\"$6\"" "-AggregatedNamespaceList=\"$7\"" "-IgnoreInstances=\"$8\"" \
        "-IgnoreFanInstances=\"$fan\"" "-OtherNs=\"$other\"" \
        "-IpmiNodes=$9" "-IpmiAvailable=${10}" "-IpmiReason=\"${11}\"" "-Name=\"probe\"" |
        LC_ALL=C sort
}

DEFAULT_VIEW=$(expected_view root/cimv2 root/interop root/cimv2 "" "" "" "" "" 0 FALSE "$NO_NODES")

# The method's answer: the text after "METHOD: " on wbemcli's line, or wbemcli's error.
# METHOD [ARGUMENTS], the arguments in wbemcli's syntax (Name=value,Name=value).
probe_call() {
    local method=$1
    rc_wbem cm "$PROBE_PATH" "$method${2:+.$2}" 2>&1 | sed -n "s/^.*$method: //p;s/^\* *wbemcli: //p"
}

config_path() { echo "root/config:$1.InstanceID=\"$2\""; }
# Creates an instance of a configuration class: CLASS ID PROPERTIES (wbemcli syntax).
config_create() {
    rc_wbem ci "$(config_path "$1" "$2")" "InstanceID=\"$2\",$3" >/dev/null
}
config_modify() { rc_wbem mi "$(config_path "$1" "$2")" "$3" >/dev/null; }
config_delete() { rc_wbem di "$(config_path "$1" "$2")" >/dev/null; }

# Seconds since the epoch, with fractions.
now() { date +%s.%N; }
elapsed_at_least() { awk -v a="$1" -v b="$2" -v min="$3" 'BEGIN { exit !((b - a) >= min) }'; }

# Waits until the probe's provider process is gone (after a kill).
wait_gone() {
    local i
    for i in $(seq 1 100); do
        [ -e "/proc/$1" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ] || return 0
        sleep 0.1
    done
    return 1
}

# ---- phase 1: no configuration yet, several first requests at once

check_first_read_defaults() {
    local mark clients=4 i start
    mark=$(rc_syslog_mark)
    start=$(now)
    local pids=()
    for i in $(seq 1 $clients); do
        (
            probe >"$RC_RUN/first-$i.out" 2>&1
            echo "$?" >"$RC_RUN/first-$i.rc"
            now >"$RC_RUN/first-$i.end"
        ) &
        pids+=($!)
        rc_track_pid $!
    done
    wait "${pids[@]}"
    rc_untrack_pids
    local same=1 waited=1 view
    for i in $(seq 1 $clients); do
        view=$(probe_view "$(cat "$RC_RUN/first-$i.out")")
        [ "$(cat "$RC_RUN/first-$i.rc")" = 0 ] && [ "$view" = "$DEFAULT_VIEW" ] || {
            same=0
            rc_fail "first request $i: the defaults" "$(cat "$RC_RUN/first-$i.out")"
        }
        elapsed_at_least "$start" "$(cat "$RC_RUN/first-$i.end")" 10 || waited=0
    done
    [ $same = 1 ] && rc_pass "no Tarvik_Config: $clients clients at once get the same defaults"
    if [ $waited = 1 ]; then
        rc_pass "no Tarvik_Config: every first request waits at least 10 s"
    else
        rc_fail "no Tarvik_Config: every first request waits at least 10 s" \
            "start $start, ends $(cat "$RC_RUN"/first-*.end | tr '\n' ' ')"
    fi
    local log
    log=$(rc_syslog_since "$mark")
    rc_check_count "one configuration read for the concurrent first requests" 1 \
        '^debug [^ ]+: SmashConfigImpl: readConfig$' "$log"
    rc_check_count "debug line of the fetch" 1 \
        '^debug [^ ]+: SmashConfigImpl: Fetch root/config in Tarvik_Config$' "$log"
    rc_check_count "two warnings, one per pause" 2 \
        '^warning [^ ]+: interopServiceProvider did not enumerate root/config:Tarvik_Config, waiting 5s$' "$log"
    rc_check_count "error line after three empty answers" 1 \
        '^err [^ ]+: interopServerProvider did not report after 3 tries, using default$' "$log"
    rc_check_count "debug line of the interop default" 1 \
        "^debug [^ ]+: m_interopNs not set, using builtin value 'root/interop'\$" "$log"
    rc_check_no_match "no Tarvik_Chassis: nothing logged about the node count" \
        'Failed to get IPMI node count' "$log"
}

check_upcall_status() {
    rc_check "up-call: class absent from the namespace" "rc=5 msg=Class not found" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_NoSuchClass)"
    rc_check "up-call: absent namespace" "rc=3 msg=Invalid namespace" \
        "$(probe_call Upcall Namespace=root/nosuchnamespace,ClassName=Tarvik_Chassis)"
    rc_check "up-call: a class with no instances" "rc=0 count=0" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_Chassis)"
}

# ---- phase 2: configuration from instances that wbemcli created, changed, read again

check_configuration() {
    config_create Tarvik_Config main \
        'Namespace="root/smash",InteropNamespace="root/interop2",StageNamespace="root/stage"'
    # Written in this order; sfcb enumerates in the order of the last write.
    config_create Tarvik_NameSpaceConfig ipmi 'Name="ipmi",NameSpace="root/ipmi",Priority=2'
    config_create Tarvik_NameSpaceConfig hal 'Name="hal",NameSpace="root/hal",Priority=1'
    config_create Tarvik_NameSpaceConfig other 'Name="other",NameSpace="root/other",Priority=7'
    config_create Tarvik_IgnoreInstanceConfig fan 'ClassName="Tarvik_Fan",MatchProp="DeviceID",MatchValue="29.2"'
    config_create Tarvik_IgnoreInstanceConfig disk 'ClassName="Tarvik_DiskDrive",MatchProp="ElementName",MatchValue="Disk 0"'
    config_create Tarvik_IgnoreInstanceConfig fan2 'ClassName="Tarvik_Fan",MatchProp="ElementName",MatchValue="Fan 3"'

    local order
    order=$(rc_wbem ein root/config:Tarvik_NameSpaceConfig | sed -n 's/.*[Ii]nstance[Ii][Dd]="\([^"]*\)".*/\1/p' | tr '\n' ' ')
    rc_check "sfcb enumerates the aggregate namespaces in the order written" "ipmi hal other " "$order"

    local before
    before=$(probe_view "$(probe)")
    rc_check "before the re-read: the defaults stay" "$DEFAULT_VIEW" "$before"

    local mark
    mark=$(rc_syslog_mark)
    rc_check "re-read" "done" "$(probe_call ReRead)"
    local first
    first=$(expected_view root/smash root/interop2 root/stage root/hal root/ipmi \
        'ipmi=root/ipmi/2;hal=root/hal/1;other=root/other/7' 'root/ipmi;root/hal;root/other' \
        'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3' 0 FALSE "$NO_NODES")
    rc_check "configuration from the instances" "$first" "$(probe_view "$(probe)")"
    local log
    log=$(rc_syslog_since "$mark")
    rc_check_count "the re-read reads once" 1 '^debug [^ ]+: SmashConfigImpl: readConfig$' "$log"
    rc_check_no_match "the re-read warns of nothing" '^(warning|err) [^ ]+: (interop|Unable|Found no)' "$log"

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
    rc_check "changed instances: no new values before the re-read" "$first" "$(probe_view "$(probe)")"
    rc_check "re-read after the change" "done" "$(probe_call ReRead)"
    rc_check "the new values after the re-read" "$changed" "$(probe_view "$(probe)")"

    # A Tarvik_Config with only Namespace set: the CIMOM gives CIM NULL for the others, read as
    # empty, with no default.
    config_delete Tarvik_Config main
    config_create Tarvik_Config partial 'Namespace="root/partial"'
    rc_check "re-read with a partial Tarvik_Config" "done" "$(probe_call ReRead)"
    rc_check "CIM NULL namespaces read as empty, no default" \
        "$(expected_view root/partial "" "" root/hal2 root/ipmi 'ipmi=root/ipmi/2;hal=root/hal2/9' \
            'root/ipmi;root/hal2' \
            'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3;Tarvik_PowerSupply.DeviceID=10.1' \
            0 FALSE "$NO_NODES")" "$(probe_view "$(probe)")"
    config_delete Tarvik_Config partial
    config_create Tarvik_Config main \
        'Namespace="root/smash2",InteropNamespace="root/interop2",StageNamespace="root/stage"'
    rc_check "re-read with the full Tarvik_Config again" "done" "$(probe_call ReRead)"
    rc_check "the full configuration again" "$changed" "$(probe_view "$(probe)")"
}

# The view of the changed configuration, with NODES AVAILABLE REASON.
CONFIGURED_VIEW_NODES() {
    expected_view root/smash2 root/interop2 root/stage root/hal2 root/ipmi \
        'ipmi=root/ipmi/2;hal=root/hal2/9' 'root/ipmi;root/hal2' \
        'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3;Tarvik_PowerSupply.DeviceID=10.1' \
        "$@"
}

# ---- phase 3: the IPMI node count

check_ipmi() {
    local mark log
    # A chassis whose IpmiNodeCount was never set: CIM NULL, a failed read, not a count.
    rc_wbem ci 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'Tag="chassis-1"' >/dev/null
    rc_check "the chassis's count is CIM NULL in the CIMOM" "-IpmiNodeCount=" \
        "$(rc_wbem gi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' | grep '^-IpmiNodeCount=')"
    mark=$(rc_syslog_mark)
    rc_check "CIM NULL node count: no nodes" "$(CONFIGURED_VIEW_NODES 0 FALSE "$NO_NODES")" \
        "$(probe_view "$(probe)")"
    log=$(rc_syslog_since "$mark")
    rc_check_match "CIM NULL node count: the warning, at warning priority" \
        '^warning [^ ]+: Failed to get IPMI node count from Tarvik_Chassis: \(no message\)$' "$log"

    if [ -e /dev/ipmi1 ]; then
        rc_log "note: inside the suite's private /dev there is a /dev/ipmi1"
    fi
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=2' >/dev/null
    rc_check "node count 2, no device files: the reason names the last node" \
        "$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")" "$(probe_view "$(probe)")"
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=5' >/dev/null
    rc_check "the count is learned once per process" \
        "$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")" "$(probe_view "$(probe)")"
    # Back to 2, so that a new provider process learns what the old one knew.
    rc_wbem mi 'root/cimv2:Tarvik_Chassis.Tag="chassis-1"' 'IpmiNodeCount=2' >/dev/null
    STEADY_VIEW=$(CONFIGURED_VIEW_NODES 2 FALSE "File /dev/ipmi1 not found")
}

# ---- phase 4: load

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
    local round=$1 clients=16 per=130 dir=$RC_RUN/load-$1 pid rss_before rss_after start end
    rm -rf "$dir"
    mkdir -p "$dir"
    pid=$(rc_provider_pid "$PROBE_LIB")
    rss_before=$(rc_rss_kib "$pid")
    start=$(now)
    local c pids=()
    for c in $(seq 1 $clients); do
        load_client "$dir" "$c" "$per" &
        pids+=($!)
        rc_track_pid $!
    done
    wait "${pids[@]}"
    rc_untrack_pids
    end=$(now)
    rss_after=$(rc_rss_kib "$pid")
    local total=$((clients * per)) ok err distinct
    ok=$(find "$dir" -name '*.ok' | wc -l)
    err=$(find "$dir" -name '*.err' | wc -l)
    rc_check "load round $round: $clients clients, $total requests, every one answered" "$total 0" "$ok $err"
    [ "$err" = 0 ] || rc_log "first failure: $(cat "$(find "$dir" -name '*.err' | head -n 1)")"
    distinct=$(cat "$dir"/*.ok | LC_ALL=C sort | uniq -c | awk -v n="$total" '$1 != n' | wc -l)
    rc_check "load round $round: every answer identical and right" "0" "$distinct"
    local same=0
    [ "$(cat "$(find "$dir" -name '*.ok' | head -n 1)")" = "$STEADY_VIEW" ] && same=1
    rc_check "load round $round: the answer is the configured one" 1 "$same"
    rc_check "load round $round: the same provider process throughout" "$pid" "$(rc_provider_pid "$PROBE_LIB")"
    LOAD_REPORT=$(awk -v r="$round" -v n="$total" -v c="$clients" -v s="$start" -v e="$end" \
        -v b="$rss_before" -v a="$rss_after" 'BEGIN { printf "round %d: %d requests from %d clients in %.1f s (%.0f/s); provider RSS %d KiB before, %d KiB after", r, n, c, e - s, n / (e - s), b, a }')
    rc_log "load $LOAD_REPORT"
    [ "$round" = 1 ] && : >"$RC_DIR/load-report.txt"
    echo "$LOAD_REPORT" >>"$RC_DIR/load-report.txt"
}

# ---- phase 5: faults

# Busy clients for the length of a fault: each loops until DIR/stop exists.
fault_client() {
    local dir=$1 client=$2 k=0 out rc
    # Until told to stop, or until the suite is gone.
    while [ ! -e "$dir/stop" ] && kill -0 "$RC_MAIN_PID" 2>/dev/null; do
        if [ -e "$dir/pause" ]; then
            sleep 0.05
            continue
        fi
        k=$((k + 1))
        rc=0
        out=$(timeout 60 wbemcli -nl ei "$(rc_url)/$PROBE_CLASS" 2>&1) || rc=$?
        if [ $rc = 0 ]; then
            probe_view "$out" >"$dir/$client-$k.ok"
        elif [ $rc = 124 ]; then
            echo hung >"$dir/$client-$k.hung"
        else
            printf '%s\n' "$out" >"$dir/$client-$k.err"
        fi
    done
}

# Runs FAULT (a function) while 8 clients are busy; checks what they got: NAME FAULT ERRORS
# where ERRORS is an ERE that every failed request's message must match.
under_load() {
    local name=$1 fault=$2 errors=$3 dir=$RC_RUN/fault-$1 c
    rm -rf "$dir"
    mkdir -p "$dir"
    local pids=()
    for c in $(seq 1 8); do
        fault_client "$dir" "$c" &
        pids+=($!)
        rc_track_pid $!
    done
    sleep 2
    FAULT_DIR=$dir "$fault"
    sleep 2
    touch "$dir/stop"
    wait "${pids[@]}"
    rc_untrack_pids
    local ok hung wrong bad
    ok=$(find "$dir" -name '*.ok' | wc -l)
    hung=$(find "$dir" -name '*.hung' | wc -l)
    wrong=0
    for f in "$dir"/*.ok; do
        [ "$(cat "$f")" = "$STEADY_VIEW" ] || wrong=$((wrong + 1))
    done
    bad=0
    for f in "$dir"/*.err; do
        [ -e "$f" ] || continue
        grep -Eq -- "$errors" "$f" || {
            bad=$((bad + 1))
            rc_log "$name: unexpected failure: $(head -c 300 "$f")"
        }
    done
    rc_check "$name: no request hangs" 0 "$hung"
    rc_check "$name: no wrong answer ($ok answers)" 0 "$wrong"
    rc_check "$name: failures are CIM or connection errors only" 0 "$bad"
}

# The number of threads of a process.
thread_count() { ls "/proc/$1/task" 2>/dev/null | wc -l; }

# SIGKILL for the probe's process while the clients are busy, at an instant when no request is
# inside it: stopped, it is killed only when it has no thread beyond those it has when idle,
# else let go on and tried again. sfcb 1.3.11 has no time limit for a provider's answer, so a
# request that the killed process had already taken would stay unanswered for ever. Requests
# that wait in its socket at that instant are answered with an error (sfcb-stale-request.diff).
kill_probe() {
    FAULT_OLD_PID=$(rc_provider_pid "$PROBE_LIB")
    FAULT_MARK=$(rc_syslog_mark)
    local i
    for i in $(seq 1 500); do
        kill -STOP "$FAULT_OLD_PID"
        if [ "$(thread_count "$FAULT_OLD_PID")" -le "$PROBE_IDLE_THREADS" ]; then
            break
        fi
        kill -CONT "$FAULT_OLD_PID"
        sleep 0.01
    done
    KILL_TRIES=$i
    touch "$FAULT_DIR/pause"
    kill -KILL "$FAULT_OLD_PID"
    wait_gone "$FAULT_OLD_PID"
    resume_after_one_request
}

# sfcb 1.3.11 does not survive a burst of requests that meets a provider process, or sfcbd
# itself, as it starts: in fresh runs sfcb's own InternalProvider and the probe's first process
# (before its first library call) died on SIGSEGV there, or the new process's configuration
# read failed, so that it answered with the defaults for its life. So after a fault the clients
# wait (from the instant of the fault) until one request has gone through; then they go on.
resume_after_one_request() {
    local i
    for i in 1 2 3; do
        RC_WBEM_TIMEOUT=30 probe >/dev/null 2>&1 && break
    done
    rm -f "$FAULT_DIR/pause"
}

restart_sfcbd() {
    FAULT_OLD_PID=$(rc_provider_pid "$PROBE_LIB")
    FAULT_MARK=$(rc_syslog_mark)
    touch "$FAULT_DIR/pause"
    RC_KEEP_PORT=1 rc_restart_sfcbd
    resume_after_one_request
}

# After a fault: a new provider process answers right and has read the configuration again.
after_fault() {
    local name=$1 out pid log i
    # The first request may still meet the fault; a CIMOM that does not recover costs 90 s.
    for i in 1 2 3; do
        out=$(RC_WBEM_TIMEOUT=30 probe 2>&1) && break
    done
    rc_check "$name: later requests succeed" "$STEADY_VIEW" "$(probe_view "$out")"
    pid=$(probe_pid "$out")
    if [ -n "$pid" ] && [ "$pid" != "$FAULT_OLD_PID" ]; then
        rc_pass "$name: a new provider process ($FAULT_OLD_PID, now $pid)"
    else
        rc_fail "$name: a new provider process" "old $FAULT_OLD_PID, now ${pid:-none}"
    fi
    log=$(rc_syslog_since "$FAULT_MARK")
    rc_check_match "$name: the new process reads the configuration again" \
        "^debug [^ ]+\\[$pid\\]: SmashConfigImpl: readConfig\$" "$log"
}

check_faults() {
    probe >/dev/null
    PROBE_IDLE_THREADS=$(thread_count "$(rc_provider_pid "$PROBE_LIB")")
    under_load "provider killed" kill_probe \
        'CIM_ERR|Cim: \([0-9]+\)|Http Exception|Couldn.t connect|Connection refused'
    after_fault "provider killed"
    under_load "sfcbd restarted" restart_sfcbd \
        'CIM_ERR|Cim: \([0-9]+\)|Http Exception|Couldn.t connect|Connection refused|Empty reply'
    after_fault "sfcbd restarted"
}

# ---- phase 6: a configuration class absent from the repository

check_absent_class() {
    rc_stage noconfig -x Tarvik_Config
    rc_start_sfcbd noconfig
    config_create Tarvik_NameSpaceConfig hal 'Name="hal",NameSpace="root/hal",Priority=1'
    config_create Tarvik_IgnoreInstanceConfig fan 'ClassName="Tarvik_Fan",MatchProp="DeviceID",MatchValue="29.2"'
    local mark log start end out
    mark=$(rc_syslog_mark)
    start=$(now)
    out=$(probe)
    end=$(now)
    rc_check "Tarvik_Config absent: defaults, the other classes still read" \
        "$(expected_view root/cimv2 root/interop root/cimv2 root/hal "" 'hal=root/hal/1' 'root/hal' \
            'Tarvik_Fan.DeviceID=29.2' 0 FALSE "$NO_NODES")" "$(probe_view "$out")"
    if elapsed_at_least "$start" "$end" 5; then
        rc_fail "Tarvik_Config absent: no pause" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') s"
    else
        rc_pass "Tarvik_Config absent: no pause"
    fi
    log=$(rc_syslog_since "$mark")
    rc_check_count "Tarvik_Config absent: the warning with sfcb's status text" 1 \
        '^warning [^ ]+: Unable to retrieve static configuration data from CIMOM, Class not found$' "$log"
    rc_check_no_match "Tarvik_Config absent: no waiting" 'waiting 5s|did not report' "$log"
    rc_stop_sfcbd
}

# ---- phase 7: the privilege check with basic authentication

privilege_as() { rc_wbem_as "$1" "$2" cm "$PROBE_PATH" CheckPrivilege 2>&1 | sed -n 's/^.*CheckPrivilege: //p;s/^\* *wbemcli: //p'; }

check_privilege_published() {
    rc_start_sfcbd full --auth --binding published
    local mark log
    mark=$(rc_syslog_mark)
    rc_check "published binding: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    rc_check "published binding: another user is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    log=$(rc_syslog_since "$mark")
    rc_check_count "published binding: the refusal's info line, once" 1 \
        "^info [^ ]+: ValidatePrivilege: failed, user '[^']*' does not have administrative privilege\\. userPermission=3\$" "$log"
    rc_check_no_match "published binding: no caught-exception line" 'caught exception' "$log"
    rc_check "a wrong password is refused by sfcb" "Http Exception: Invalid username/password." \
        "$(privilege_as "$ADMIN_USER" wrong-password)"
    rc_stop_sfcbd
}

check_privilege_patched() {
    rc_start_sfcbd full --auth --binding patched
    local mark log pid
    mark=$(rc_syslog_mark)
    rc_check "patched binding: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    rc_check "patched binding: another user gets CMPI_RC_ERR_ACCESS_DENIED" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    pid=$(rc_provider_pid "$PROBE_LIB")
    rc_check "patched binding: a user named with % sequences is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$PERCENT_USER" "$PERCENT_PASSWORD")"
    rc_check "patched binding: a ${#LONG_USER}-byte user name is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$LONG_USER" "$GUEST_PASSWORD")"
    rc_check "patched binding: the administrator is still granted" granted \
        "$(RC_USER=$ADMIN_USER RC_PASSWORD=$ADMIN_PASSWORD probe_call CheckPrivilege)"
    rc_check "patched binding: the provider process survived" "$pid" "$(rc_provider_pid "$PROBE_LIB")"
    log=$(rc_syslog_since "$mark")
    local fmt="ValidatePrivilege: failed, user '%s' does not have administrative privilege. userPermission=%d"
    # grep -F: the expected lines hold % sequences and, for the long name, several KiB.
    local line
    for line in "$(printf "$fmt" "$OPER_USER" 3)" "$(printf "$fmt" "$PERCENT_USER" 1)" \
        "$(printf "$fmt" "$LONG_USER" 0)"; do
        if printf '%s\n' "$log" | grep -qxF -- "info sfcb[$pid]: $line"; then
            rc_pass "logged literally at info priority: ${line:0:90}"
        else
            rc_fail "logged literally at info priority: ${line:0:90}" \
                "$(printf '%s\n' "$log" | grep 'ValidatePrivilege' | cut -c 1-300)"
        fi
    done
    rc_check_no_match "patched binding: no rc=7 line" 'caught exception rc=7' "$log"
    rc_check_no_match "patched binding: no line about the administrator" \
        "user '$ADMIN_USER'" "$log"
    rc_stop_sfcbd
}

check_privilege_unauthenticated() {
    rc_start_sfcbd full --binding patched
    local mark log
    mark=$(rc_syslog_mark)
    rc_check "no authentication: refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No privilege -- CMPIPrincipal not set in CmpiContext" \
        "$(probe_call CheckPrivilege)"
    log=$(rc_syslog_since "$mark")
    rc_check_count "no authentication: the error line" 1 \
        '^err [^ ]+: ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext$' "$log"
    rc_stop_sfcbd
}

rc_run_checks() {
    rc_stage full
    rc_start_sfcbd full
    check_first_read_defaults
    check_upcall_status
    check_configuration
    check_ipmi
    check_load 1
    check_load 2
    check_faults
    rc_stop_sfcbd
    check_absent_class
    check_privilege_published
    check_privilege_patched
    check_privilege_unauthenticated
}

# The example provider's checks (realcimom/checks/50-example-provider.sh), once with the
# published binding and basic authentication, once with the patched binding and no
# authentication, each against the world of the library's checks.
check() {
    local name=$1
    shift
    if ("$@"); then
        rc_pass "$name"
    else
        rc_fail "$name"
    fi
}

rc_run_example_checks() {
    local file=$1 binding auth
    for binding in published patched; do
        auth=none
        if [ $binding = published ]; then
            auth=basic
            rc_start_sfcbd full --auth --binding $binding
        else
            rc_start_sfcbd full --binding $binding
        fi
        (
            export REALCIMOM_URL=$(rc_url) REALCIMOM_SFCBD_PID=$RC_SFCBD_PID \
                REALCIMOM_AUTH=$auth REALCIMOM_BINDING=$binding REALCIMOM_SYSLOG=$RC_SYSLOG
            # shellcheck disable=SC1090
            source "$file"
            echo "$RC_PASSED $RC_FAILED" >"$RC_RUN/example-counts"
        )
        read -r RC_PASSED RC_FAILED <"$RC_RUN/example-counts"
        rc_stop_sfcbd
    done
}
