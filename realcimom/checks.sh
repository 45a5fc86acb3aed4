# The real-CIMOM suite's checks of the library, sourced by realcimom/run after lib.sh and
# cimom.sh; every answer comes through wbemcli from the probe provider (realcimom/providers/probe)
# running inside the CIMOM that cimom_select chose. rc_run_checks runs them all, each phase with
# the CIMOM started as it needs (the CIMOM interface of realcimom/cimom.sh). Where sfcb and
# OpenPegasus answer differently, the check says what each gives ("case $RC_CIMOM").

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

# The status text of a failed up-call is the CIMOM's: sfcb gives "Class not found" and "Invalid
# namespace", OpenPegasus the code's name and the class or namespace.
cimom_invalid_class_text() {
    case $RC_CIMOM in
    sfcb) echo "Class not found" ;;
    pegasus) echo "CIM_ERR_INVALID_CLASS: $1" ;;
    esac
}
cimom_invalid_namespace_text() {
    case $RC_CIMOM in
    sfcb) echo "Invalid namespace" ;;
    pegasus) echo "CIM_ERR_INVALID_NAMESPACE: $1" ;;
    esac
}

# What a getInstance up-call with the property list "priority" answers: sfcb keeps the listed
# property and the key, OpenPegasus every property.
cimom_listed_properties() {
    case $RC_CIMOM in
    sfcb) echo "InstanceID;Priority" ;;
    pegasus) echo "InstanceID;Name;NameSpace;Priority" ;;
    esac
}
# The status text of a getInstance up-call for an instance that is not there (wbemcli prints
# the quotes of OpenPegasus's escaped).
cimom_not_found_text() {
    case $RC_CIMOM in
    sfcb) echo "" ;;
    pegasus) echo 'CIM_ERR_NOT_FOUND: Tarvik_NameSpaceConfig.InstanceID=\"nosuch\"' ;;
    esac
}

# A provider's context as the CIMOM fills it for a method call (name:type, in its order).
cimom_context_entries() {
    case $RC_CIMOM in
    sfcb) echo "CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPISessionId:uint32" ;;
    pegasus) echo "CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPIAcceptLanguage:string;CMPIInitNameSpace:string;CMPIRole:string" ;;
    esac
}

check_upcall_status() {
    rc_check "up-call: class absent from the namespace" \
        "rc=5 msg=$(cimom_invalid_class_text Tarvik_NoSuchClass)" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_NoSuchClass)"
    rc_check "up-call: absent namespace" "rc=3 msg=$(cimom_invalid_namespace_text root/nosuchnamespace)" \
        "$(probe_call Upcall Namespace=root/nosuchnamespace,ClassName=Tarvik_Chassis)"
    rc_check "up-call: a class with no instances" "rc=0 count=0" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_Chassis)"
}

# What the CIMOM answers a provider's getInstance up-call and puts in its context, as the test
# kit's provider host must answer too (tests/hosted/test_hosted_library.cpp asks the same).
check_upcall_answers() {
    local get=Namespace=root/config,ClassName=Tarvik_NameSpaceConfig
    rc_check "up-call getInstance: every property" "rc=0 InstanceID;Name;NameSpace;Priority" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=hal")"
    rc_check "up-call getInstance: a key name in other case" "rc=0 InstanceID;Name;NameSpace;Priority" \
        "$(probe_call GetInstance "$get,KeyName=instanceid,KeyValue=hal")"
    rc_check "up-call getInstance: a property list" "rc=0 $(cimom_listed_properties)" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=hal,Properties=priority")"
    rc_check "up-call getInstance: no such instance" "rc=6 msg=$(cimom_not_found_text)" \
        "$(probe_call GetInstance "$get,KeyName=InstanceID,KeyValue=nosuch")"
    rc_check "context entries" "$(cimom_context_entries)" "$(probe_call ContextEntries)"
}

# ---- phase 2: configuration from instances that wbemcli created, changed, read again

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
    rc_check "$CIMOM_NAME enumerates the aggregate namespaces in the order written" "ipmi hal other " "$order"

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
    pid=$(cimom_provider_pid "$PROBE_LIB")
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
    rc_check "load round $round: the same provider process throughout" "$pid" "$(cimom_provider_pid "$PROBE_LIB")"
    LOAD_REPORT=$(awk -v r="$round" -v n="$total" -v c="$clients" -v s="$start" -v e="$end" \
        -v b="$rss_before" -v a="$rss_after" 'BEGIN { printf "round %d: %d requests from %d clients in %.1f s (%.0f/s); provider RSS %d KiB before, %d KiB after", r, n, c, e - s, n / (e - s), b, a }')
    rc_log "load $LOAD_REPORT"
    [ "$round" = 1 ] && : >"$RC_DIR/load-report.txt"
    echo "$LOAD_REPORT" >>"$RC_DIR/load-report.txt"
}

# ---- phase 5: faults, and a burst at start

# What a client's request may end with while a fault is under way, besides the right answer: a
# CIM error (a request the killed process held, or that waited in its socket) or a connection
# error (the CIMOM down while it restarts).
FAULT_ERRORS='CIM_ERR|Cim: \([0-9]+\)|Http Exception|Couldn.t connect|Connection refused|Empty reply|Recv failure|Connection reset'
# A request that takes longer than this is counted as hung. No request waits for anything here
# (the configuration exists), so even a loaded machine answers well within it.
FAULT_HANG_SECONDS=${RC_FAULT_HANG_SECONDS:-30}

# Busy clients for the length of a fault: each loops until DIR/stop exists, sending through the
# fault. Each request's outcome goes to DIR/CLIENT-K.ok (the view), .err (wbemcli's message) or
# .hung.
fault_client() {
    local dir=$1 client=$2 k=0 out rc
    while [ ! -e "$dir/stop" ] && kill -0 "$RC_MAIN_PID" 2>/dev/null; do
        k=$((k + 1))
        rc=0
        out=$(timeout "$FAULT_HANG_SECONDS" wbemcli -nl ei "$(rc_url)/$PROBE_CLASS" 2>&1) || rc=$?
        if [ $rc = 0 ]; then
            probe_view "$out" >"$dir/$client-$k.ok"
        elif [ $rc = 124 ]; then
            echo hung >"$dir/$client-$k.hung"
        else
            printf '%s\n' "$out" >"$dir/$client-$k.err"
        fi
    done
}

# Starts N clients on DIR (fault_client); their pids in FAULT_PIDS.
start_fault_clients() {
    local dir=$1 n=$2 c
    FAULT_PIDS=()
    for c in $(seq 1 "$n"); do
        fault_client "$dir" "$c" &
        FAULT_PIDS+=($!)
        rc_track_pid $!
    done
}

stop_fault_clients() {
    touch "$1/stop"
    wait "${FAULT_PIDS[@]}"
    rc_untrack_pids
}

# Checks what the clients of DIR got: NAME DIR. Every answer is the configured view (never the
# defaults), every failure a CIM or connection error, none hung.
check_fault_outcomes() {
    local name=$1 dir=$2 ok hung wrong=0 bad=0 errs f
    ok=$(find "$dir" -name '*.ok' | wc -l)
    hung=$(find "$dir" -name '*.hung' | wc -l)
    errs=$(find "$dir" -name '*.err' | wc -l)
    for f in "$dir"/*.ok; do
        [ -e "$f" ] || continue
        if [ "$(cat "$f")" != "$STEADY_VIEW" ]; then
            wrong=$((wrong + 1))
            [ $wrong -gt 1 ] || rc_log "$name: wrong answer: $(tr '\n' ' ' <"$f" | head -c 600)"
        fi
    done
    for f in "$dir"/*.err; do
        [ -e "$f" ] || continue
        grep -Eq -- "$FAULT_ERRORS" "$f" || {
            bad=$((bad + 1))
            rc_log "$name: unexpected failure: $(head -c 300 "$f")"
        }
    done
    rc_log "$name: $ok answers, $errs CIM or connection errors, $hung hung"
    rc_check "$name: no request hangs" 0 "$hung"
    rc_check "$name: no wrong answer, none the defaults ($ok answers)" 0 "$wrong"
    rc_check "$name: failures are CIM or connection errors only ($errs)" 0 "$bad"
    [ "$ok" -gt 0 ] || rc_fail "$name: some requests answered" "none of the clients' requests was answered"
}

# A delay at random between 0 and $1 seconds.
random_delay() { awk -v m="$1" -v r="$RANDOM" 'BEGIN { printf "%.3f", m * r / 32767 }'; }

# The number of threads of a process.
thread_count() { ls "/proc/$1/task" 2>/dev/null | wc -l; }

# Kills process PID while a request is inside it: stops it at short intervals and counts its
# threads (sfcb runs each request in a thread of its own); over the first 20 stops it learns
# the fewest, the idle ones, and then kills it, still stopped, at the first stop that finds
# more. After about 2,000 stops without one it is killed anyway (logged).
# OpenPegasus's agent serves requests from a pool of threads that a request does not change; it
# reads each request from a pipe with read(2) and writes the answer with write(2). There the
# process is killed, still stopped, at the first stop that finds it has read since the last stop
# and written nothing since: a request read and not yet answered.
kill_busy() {
    local pid=$1 i n min=1000000
    if [ "$RC_CIMOM" = pegasus ]; then
        kill_busy_reading "$pid"
        return
    fi
    for i in $(seq 1 2000); do
        kill -STOP "$pid" 2>/dev/null || return 0
        n=$(thread_count "$pid")
        if [ "$i" -gt 20 ] && [ "$n" -gt "$min" ]; then
            kill -KILL "$pid"
            return 0
        fi
        [ "$n" -ge "$min" ] || min=$n
        kill -CONT "$pid"
        sleep 0.002
    done
    rc_log "provider killed: no request seen inside $pid"
    kill -KILL "$pid"
}

# The read(2) and write(2) calls of process PID so far: "READS WRITES".
io_calls() { awk '$1 == "syscr:" { r = $2 } $1 == "syscw:" { w = $2 } END { print r, w }' "/proc/$1/io" 2>/dev/null; }

kill_busy_reading() {
    local pid=$1 i reads writes last_reads last_writes
    read -r last_reads last_writes < <(io_calls "$pid")
    for i in $(seq 1 2000); do
        kill -STOP "$pid" 2>/dev/null || return 0
        read -r reads writes < <(io_calls "$pid")
        if [ "${reads:-0}" -gt "${last_reads:-0}" ] && [ "${writes:-0}" = "${last_writes:-0}" ]; then
            kill -KILL "$pid"
            return 0
        fi
        last_reads=$reads last_writes=$writes
        kill -CONT "$pid"
        sleep 0.002
    done
    rc_log "provider killed: no request seen inside $pid"
    kill -KILL "$pid"
}

# Kills the probe's provider process with SIGKILL, KILLS times, while 8 clients keep sending:
# the odd kills at a random instant, the even ones while a request is inside the process
# (kill_busy). After each kill the clients' next requests start a new process.
check_kill_provider() {
    local name="provider killed" dir=$RC_RUN/fault-kill kills=${RC_KILLS:-6} i pid pids=() mark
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

# Restarts the CIMOM (sfcbd or cimserver, same port) while 8 clients keep sending.
check_restart_cimom() {
    local name="$CIMOM_DAEMON restarted" dir=$RC_RUN/fault-restart mark old
    rm -rf "$dir"
    mkdir -p "$dir"
    probe >/dev/null
    old=$(cimom_provider_pid "$PROBE_LIB")
    mark=$(rc_syslog_mark)
    start_fault_clients "$dir" 8
    sleep "$(random_delay 1.5)"
    RC_KEEP_PORT=1 cimom_restart
    sleep 2
    stop_fault_clients "$dir"
    check_fault_outcomes "$name" "$dir"
    after_fault "$name" "$mark" "$old"
}

# After a fault, with the clients stopped: one request is answered right by a process that is
# none of OLD_PIDS and has read the configuration again. NAME MARK OLD_PIDS
after_fault() {
    local name=$1 mark=$2 old=$3 out pid log
    out=$(probe 2>&1)
    rc_check "$name: the next request is answered right" "$STEADY_VIEW" "$(probe_view "$out")"
    pid=$(probe_pid "$out")
    if [ -n "$pid" ] && [[ " $old " != *" $pid "* ]]; then
        rc_pass "$name: a new provider process (was $old, now $pid)"
    else
        rc_fail "$name: a new provider process" "old $old, now ${pid:-none}"
    fi
    log=$(rc_syslog_since "$mark")
    rc_check_match "$name: the new process reads the configuration again" \
        "^debug [^ ]+\\[$pid\\]: SmashConfigImpl: readConfig\$" "$log"
}

# The CIMOM started afresh; 16 clients the instant it answers its first request (an enumeration of
# class names, which no provider of the suite serves), when the probe's provider process does
# not exist yet. Every answer right or a CIM or connection error, none hung, none the defaults.
check_burst_at_start() {
    local name="burst at start" dir=$RC_RUN/fault-burst i pid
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
        rc_fail "$name: the probe's process does not exist yet" "pid $pid"
    fi
    start_fault_clients "$dir" 16
    sleep 3
    stop_fault_clients "$dir"
    check_fault_outcomes "$name" "$dir"
}

# ---- phase 6: a configuration class absent from the repository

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
    rc_check "Tarvik_Config absent: defaults, the other classes still read" \
        "$(expected_view root/cimv2 root/interop root/cimv2 root/hal "" 'hal=root/hal/1' 'root/hal' \
            'Tarvik_Fan.DeviceID=29.2' 0 FALSE "$NO_NODES")" "$(probe_view "$out")"
    if elapsed_at_least "$start" "$end" 5; then
        rc_fail "Tarvik_Config absent: no pause" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }') s"
    else
        rc_pass "Tarvik_Config absent: no pause"
    fi
    log=$(rc_syslog_since "$mark")
    rc_check_count "Tarvik_Config absent: the warning with $CIMOM_NAME's status text" 1 \
        "^warning [^ ]+: Unable to retrieve static configuration data from CIMOM, $(cimom_invalid_class_text Tarvik_Config)\$" "$log"
    rc_check_no_match "Tarvik_Config absent: no waiting" 'waiting 5s|did not report' "$log"
    cimom_stop
}

# ---- phase 7: the privilege check with basic authentication

privilege_as() { rc_wbem_as "$1" "$2" cm "$PROBE_PATH" CheckPrivilege 2>&1 | sed -n 's/^.*CheckPrivilege: //p;s/^\* *wbemcli: //p'; }

check_privilege_published() {
    cimom_start full --auth --binding published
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
    # sfcb and OpenPegasus answer a wrong password with the same text.
    rc_check "a wrong password is refused by $CIMOM_NAME" "Http Exception: Invalid username/password." \
        "$(privilege_as "$ADMIN_USER" wrong-password)"
    cimom_stop
}

check_privilege_patched() {
    cimom_start full --auth --binding patched
    local mark log pid
    mark=$(rc_syslog_mark)
    rc_check "patched binding: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    rc_check "patched binding: another user gets CMPI_RC_ERR_ACCESS_DENIED" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    pid=$(cimom_provider_pid "$PROBE_LIB")
    rc_check "patched binding: a user named with % sequences is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$PERCENT_USER" "$PERCENT_PASSWORD")"
    # Hostile and unknown names. sfcb's test authentication accepts any name that the users
    # file does not list with the "*" entry's password, so the 3,000-byte name and an unknown
    # name reach the library (the authorization service gives them the "*" level, 0).
    # OpenPegasus accepts only accounts (nss_wrapper's, made from the users file) and refuses
    # names over 256 bytes at authentication: there a 256-byte account of % sequences reaches
    # the library, and a 257-byte account, the 3,000-byte name and a name without an account are
    # refused before any provider runs, with the text of a wrong password.
    local long_user=$LONG_USER unknown_user=tarvikguest logged=()
    [ "$RC_CIMOM" = pegasus ] && long_user=$(pg_long_user_name)
    rc_check "patched binding: a ${#long_user}-byte user name is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$long_user" "$GUEST_PASSWORD")"
    case $RC_CIMOM in
    sfcb)
        rc_check "patched binding: a user known only by the wildcard entry is refused" \
            "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
            "$(privilege_as "$unknown_user" "$GUEST_PASSWORD")"
        logged=("$unknown_user" 0)
        ;;
    pegasus)
        rc_check "OpenPegasus refuses a $((PG_MAX_USER_NAME + 1))-byte account name at authentication" \
            "Http Exception: Invalid username/password." \
            "$(privilege_as "$(pg_long_user_name $((PG_MAX_USER_NAME + 1)))" "$GUEST_PASSWORD")"
        rc_check "OpenPegasus refuses a ${#LONG_USER}-byte user name at authentication" \
            "Http Exception: Invalid username/password." "$(privilege_as "$LONG_USER" "$GUEST_PASSWORD")"
        rc_check "OpenPegasus refuses a user without an account (no wildcard user)" \
            "Http Exception: Invalid username/password." "$(privilege_as "$unknown_user" "$GUEST_PASSWORD")"
        ;;
    esac
    rc_check "patched binding: the administrator is still granted" granted \
        "$(RC_USER=$ADMIN_USER RC_PASSWORD=$ADMIN_PASSWORD probe_call CheckPrivilege)"
    rc_check "with authentication CMPIPrincipal is the HTTP user" "'$PERCENT_USER'" \
        "$(RC_USER=$PERCENT_USER RC_PASSWORD=$PERCENT_PASSWORD probe_call Principal)"
    rc_check "patched binding: the provider process survived" "$pid" "$(cimom_provider_pid "$PROBE_LIB")"
    log=$(rc_syslog_since "$mark")
    local fmt="ValidatePrivilege: failed, user '%s' does not have administrative privilege. userPermission=%d"
    # grep -F: the expected lines hold % sequences and, for the long name, several KiB.
    local line lines=()
    lines=("$(printf "$fmt" "$OPER_USER" 3)" "$(printf "$fmt" "$PERCENT_USER" 1)" \
        "$(printf "$fmt" "$long_user" 0)")
    [ ${#logged[@]} = 0 ] || lines+=("$(printf "$fmt" "${logged[@]}")")
    for line in "${lines[@]}"; do
        if printf '%s\n' "$log" | grep -qxF -- "info $(cimom_log_ident)[$pid]: $line"; then
            rc_pass "logged literally at info priority: ${line:0:90}"
        else
            rc_fail "logged literally at info priority: ${line:0:90}" \
                "$(printf '%s\n' "$log" | grep 'ValidatePrivilege' | cut -c 1-300)"
        fi
    done
    rc_check_no_match "patched binding: no rc=7 line" 'caught exception rc=7' "$log"
    rc_check_no_match "patched binding: no line about the administrator" \
        "user '$ADMIN_USER'" "$log"
    cimom_stop
}

check_privilege_unauthenticated() {
    cimom_start full --binding patched
    local mark log principal
    # Without authentication sfcb gives CMPIPrincipal as a string without text, OpenPegasus as
    # the empty string; the library refuses both alike.
    case $RC_CIMOM in
    sfcb) principal=null ;;
    pegasus) principal=empty ;;
    esac
    rc_check "no authentication: $CIMOM_NAME's CMPIPrincipal is $principal" "$principal" \
        "$(probe_call Principal)"
    mark=$(rc_syslog_mark)
    rc_check "no authentication: refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No privilege -- CMPIPrincipal not set in CmpiContext" \
        "$(probe_call CheckPrivilege)"
    log=$(rc_syslog_since "$mark")
    rc_check_count "no authentication: the error line" 1 \
        '^err [^ ]+: ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext$' "$log"
    cimom_stop
}

# The check phases, each with its deadline in seconds (a loaded two-core machine takes a
# fraction of it; a phase that meets a fault ends the run within minutes, with the stacks).
rc_run_checks() {
    cimom_stage full
    cimom_start full
    RC_PHASE_CONFIG_EXISTS=0 rc_phase "first read, no configuration" 120 check_first_read_defaults
    RC_PHASE_CONFIG_EXISTS=0 rc_phase "up-call status" 60 check_upcall_status
    rc_phase "configuration" 180 check_configuration
    rc_phase "node count" 90 check_ipmi
    rc_phase "load round 1" 300 check_load 1
    rc_phase "load round 2" 300 check_load 2
    rc_phase "provider killed" 180 check_kill_provider
    rc_phase "$CIMOM_DAEMON restarted" 180 check_restart_cimom
    rc_phase "burst at start" 120 check_burst_at_start
    cimom_stop
    RC_PHASE_CONFIG_EXISTS=0 rc_phase "Tarvik_Config absent" 90 check_absent_class
    rc_phase "privilege, published binding" 90 check_privilege_published
    rc_phase "privilege, patched binding" 90 check_privilege_patched
    rc_phase "privilege, no authentication" 90 check_privilege_unauthenticated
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
            cimom_start full --auth --binding $binding
        else
            cimom_start full --binding $binding
        fi
        (
            export REALCIMOM_URL=$(rc_url) REALCIMOM_SFCBD_PID=$RC_SFCBD_PID \
                REALCIMOM_AUTH=$auth REALCIMOM_BINDING=$binding REALCIMOM_SYSLOG=$RC_SYSLOG
            # shellcheck disable=SC1090
            source "$file"
            echo "$RC_PASSED $RC_FAILED" >"$RC_RUN/example-counts"
        )
        read -r RC_PASSED RC_FAILED <"$RC_RUN/example-counts"
        cimom_stop
    done
}
