# The client side of the probe provider (realcimom/providers/probe, class Tarvik_LibraryProbe),
# which every phase asks: its views and calls, the configuration instances the phases write, the
# suite's users, and the busy clients of the fault phases. Sourced after lib/cimom.sh; written
# against the CIMOM interface only.

PROBE_CLASS=root/cimv2:Tarvik_LibraryProbe
PROBE_PATH='root/cimv2:Tarvik_LibraryProbe.Name="probe"'
PROBE_LIB=TarvikLibraryProbe
# The test authorization provider (realcimom/providers/authz), which the privilege check asks.
AUTHZ_LIB=TarvikTestAuthorization
# The suite's users (realcimom/test-users, parsed once by rc_users_load): the administrator
# (level 5), a user of another level, the name of printf conversions, the "*" entry's password.
ADMIN_USER=tarvikadmin
ADMIN_PASSWORD=${RC_USER_PASSWORD[$ADMIN_USER]}
OPER_USER=tarvikoper
OPER_PASSWORD=${RC_USER_PASSWORD[$OPER_USER]}
PERCENT_USER='%s%n%x%p'
PERCENT_PASSWORD=${RC_USER_PASSWORD[$PERCENT_USER]}
GUEST_PASSWORD=${RC_USER_PASSWORD['*']}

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

# The view of the changed configuration, with NODES AVAILABLE REASON.
CONFIGURED_VIEW_NODES() {
    expected_view root/smash2 root/interop2 root/stage root/hal2 root/ipmi \
        'ipmi=root/ipmi/2;hal=root/hal2/9' 'root/ipmi;root/hal2' \
        'Tarvik_Fan.DeviceID=29.2;Tarvik_DiskDrive.ElementName=Disk 0;Tarvik_Fan.ElementName=Fan 3;Tarvik_PowerSupply.DeviceID=10.1' \
        "$@"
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
    rc_wait_tracked "${FAULT_PIDS[@]}"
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
    check_eq "$name: no request hangs" 0 "$hung"
    check_eq "$name: no wrong answer, none the defaults ($ok answers)" 0 "$wrong"
    check_eq "$name: failures are CIM or connection errors only ($errs)" 0 "$bad"
    [ "$ok" -gt 0 ] || check_fail "$name: some requests answered" "none of the clients' requests was answered"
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
    if [ "$(cimom_expect busy_sign)" = io ]; then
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


# After a fault, with the clients stopped: one request is answered right by a process that is
# none of OLD_PIDS and has read the configuration again. NAME MARK OLD_PIDS
after_fault() {
    local name=$1 mark=$2 old=$3 out pid log
    out=$(probe 2>&1)
    check_eq "$name: the next request is answered right" "$STEADY_VIEW" "$(probe_view "$out")"
    pid=$(probe_pid "$out")
    if [ -n "$pid" ] && [[ " $old " != *" $pid "* ]]; then
        check_pass "$name: a new provider process (was $old, now $pid)"
    else
        check_fail "$name: a new provider process" "old $old, now ${pid:-none}"
    fi
    log=$(rc_syslog_since "$mark")
    check_match "$name: the new process reads the configuration again" \
        "^debug [^ ]+\\[$pid\\]: SmashConfigImpl: readConfig\$" "$log"
}

# The CIMOM started afresh; 16 clients the instant it answers its first request (an enumeration of

privilege_as() { rc_wbem_as "$1" "$2" cm "$PROBE_PATH" CheckPrivilege 2>&1 | sed -n 's/^.*CheckPrivilege: //p;s/^\* *wbemcli: //p'; }
