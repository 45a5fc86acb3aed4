# Checks of the example provider (examples/provider, class Tarvik_Fan in root/cimv2) through
# wbemcli against a running sfcbd, with exact expected values.
#
# Sourced by the suite's phase realcimom/phases/90-example-provider.sh (a CIMOM started through
# the CIMOM interface, which also finds the provider's process), with the variables below set,
# and counted in the suite's totals. It fits every CIMOM and start:
# without authentication it expects Reset refused for want of a principal; with authentication,
# granted to the administrator only, with the published binding as with the patched one.
#
# Or run on its own against any sfcbd with the example provider registered:
#   bash realcimom/checks/50-example-provider.sh http://localhost:5988
# then it prints "example provider: N passed, M failed" and exits non-zero on a failure. Both
# ways it checks with the project's shell check harness (tests/lib/checks.sh). Variables
# (optional):
#   REALCIMOM_URL          the sfcbd, http://[user:password@]host:port (default: $1)
#   REALCIMOM_SFCBD_PID    sfcbd's pid: the example provider's process, found among its
#                          children, is restarted so that it reads the configuration written here
#                          and learns the node count afresh (without it, that process must not
#                          have served a request yet)
#   REALCIMOM_AUTH         "basic" when sfcbd runs with basic authentication, else "none"
#   REALCIMOM_BINDING      "patched" when the providers are built on the binding whose
#                          CmpiBroker::invokeMethod calls the C broker, else "published" (only
#                          named in the checks' titles: both must behave the same)
#   REALCIMOM_ADMIN_USER, REALCIMOM_ADMIN_PASSWORD   a user the authorization service grants 5
#   REALCIMOM_USER, REALCIMOM_PASSWORD               a user it does not
#                          (both default to the first such users of realcimom/test-users)
#   REALCIMOM_SYSLOG       the captured syslog file, for the refusal lines (skipped when unset)
#
# What the check writes into the CIMOM (and removes again): a Tarvik_Config naming root/cimv2,
# the aggregate namespaces "hal" and "ipmi", and three ignore rules: DeviceID "29.2" of
# Tarvik_Fan (leaves Fan 2 out), one of another class and one naming a property Tarvik_Fan does
# not have (both leave nothing out). Instances of Tarvik_Config and Tarvik_IgnoreInstanceConfig
# that were there before are set aside meanwhile and written back at the end.

ep_suite=
ep_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if declare -F cimom_provider_pid >/dev/null && [ -n "${RC_PORT:-}" ]; then
    ep_suite=1
else
    # On its own: the check harness, and the suite's harness for its process and users helpers.
    # shellcheck source=tests/lib/checks.sh
    source "$ep_dir/../tests/lib/checks.sh"
    # shellcheck source=realcimom/lib/harness.sh
    source "$ep_dir/lib/harness.sh"
    rc_users_load "$ep_dir/test-users"
fi
ep_url=${REALCIMOM_URL:-${1:-http://localhost:5988}}
ep_auth=${REALCIMOM_AUTH:-none}
ep_binding=${REALCIMOM_BINDING:-published}

# ep_check NAME COMMAND...: one check; what the command prints is the detail of a failure.
ep_check() { check_quiet "$@"; }

# Every request with a time limit, so that a CIMOM that stops answering fails the check instead
# of holding the suite.
ep_wbemcli() { timeout 120 wbemcli "$@"; }

# URL pieces: wbemcli prints host:port/namespace:class.keys, without scheme and credentials.
ep_hostport=${ep_url#*://}
ep_hostport=${ep_hostport#*@}
ep_hostport=${ep_hostport%%/*}
ep_scheme=${ep_url%%://*}
# The URL with other credentials (or none).
ep_url_as() {
    if [ -n "$1" ]; then
        echo "$ep_scheme://$1:$2@$ep_hostport"
    else
        echo "$ep_scheme://$ep_hostport"
    fi
}
# Default users from the suite's users file (parsed once, rc_users_load): the first of level 5,
# the first plain name of another level, and a name with printf conversions, which must reach
# the log as it is.
ep_percent_user=
ep_default_users() {
    local name admin= user=
    for name in "${RC_USER_NAMES[@]}"; do
        if [ "${RC_USER_LEVEL[$name]}" = 5 ]; then
            [ -n "$admin" ] || admin=$name
        elif [[ $name =~ ^[A-Za-z0-9_]+$ ]]; then
            [ -n "$user" ] || user=$name
        elif [[ $name == *%* ]] && [ -z "$ep_percent_user" ]; then
            ep_percent_user=$name
            ep_percent_password=${RC_USER_PASSWORD[$name]}
        fi
    done
    : "${REALCIMOM_ADMIN_USER:=$admin}"
    : "${REALCIMOM_ADMIN_PASSWORD:=${RC_USER_PASSWORD[$REALCIMOM_ADMIN_USER]:-}}"
    : "${REALCIMOM_USER:=$user}"
    : "${REALCIMOM_PASSWORD:=${RC_USER_PASSWORD[$REALCIMOM_USER]:-}}"
}
ep_default_users

ep_admin_url=$ep_url
if [ "$ep_auth" = basic ] && [ -n "${REALCIMOM_ADMIN_USER:-}" ]; then
    ep_admin_url=$(ep_url_as "$REALCIMOM_ADMIN_USER" "${REALCIMOM_ADMIN_PASSWORD:-}")
fi

ep_fan_path() {
    printf '%s' "root/cimv2:Tarvik_Fan.SystemCreationClassName=\"Tarvik_ComputerSystem\",SystemName=\"Fix_Me #10\",CreationClassName=\"Tarvik_Fan\",DeviceID=\"$1\""
}

# ep_expect_output WHAT EXPECTED COMMAND...: runs the command, compares its standard output.
ep_expect_output() {
    local what=$1 expected=$2
    shift 2
    local got rc=0
    got=$("$@" 2>/tmp/ep-stderr.$$) || rc=$?
    if [ "$got" != "$expected" ]; then
        printf '%s: expected\n%s\ngot (rc %d)\n%s\n%s\n' "$what" "$expected" "$rc" "$got" \
            "$(cat /tmp/ep-stderr.$$)" >&2
        rm -f /tmp/ep-stderr.$$
        return 1
    fi
    rm -f /tmp/ep-stderr.$$
}

# Instances of Tarvik_Config and Tarvik_IgnoreInstanceConfig that were there before: set aside
# while the check runs (the first Tarvik_Config counts, and other rules could hide fans), then
# written back. A CIM NULL property (printed "Name=,") is left out, so that it stays NULL.
ep_saved=()
ep_set_aside() {
    local cls line
    for cls in Tarvik_Config Tarvik_IgnoreInstanceConfig; do
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            ep_saved+=("$line")
            ep_wbemcli di "$ep_admin_url/${line%% *}" >/dev/null || return 1
        done < <(ep_wbemcli ei "$ep_admin_url/root/config:$cls" 2>/dev/null | sed "s|^$ep_hostport/||")
    done
}
ep_restore() {
    local line props
    for line in "${ep_saved[@]}"; do
        props=$(printf '%s' "${line#* }" | sed -E ':a; s/(^|,)[A-Za-z_]+=(,|$)/\1/; ta; s/,$//')
        ep_wbemcli ci "$ep_admin_url/${line%% *}" "$props" >/dev/null ||
            echo "could not write back ${line%% *}" >&2
    done
    ep_saved=()
}

# The configuration this check reads back. Existing instances with these ids are replaced.
ep_created=()
ep_create() {
    local path="$ep_admin_url/root/config:$1.InstanceID=\"$2\""
    ep_wbemcli di "$path" >/dev/null 2>&1 || true
    ep_wbemcli ci "$path" "InstanceID=\"$2\",$3" >/dev/null && ep_created+=("$path")
}
ep_remove_created() {
    local p
    for p in "${ep_created[@]}"; do
        ep_wbemcli di "$p" >/dev/null 2>&1 || true
    done
    ep_created=()
}

# The example provider's processes: in the suite, the CIMOM interface finds it (an sfcb
# provider process or an OpenPegasus cimprovagt agent); on its own, among sfcbd's descendants.
ep_provider_pids() {
    if [ -n "$ep_suite" ] && declare -F cimom_provider_pid >/dev/null; then
        cimom_provider_pid TarvikExampleFanProvider || true
        return 0
    fi
    [ -n "${REALCIMOM_SFCBD_PID:-}" ] || return 0
    local pid
    for pid in $(rc_descendants "$REALCIMOM_SFCBD_PID"); do
        if grep -q libTarvikExampleFanProvider.so "/proc/$pid/maps" 2>/dev/null; then
            echo "$pid"
        fi
    done
}

# Restarts the example provider's process (if it is known and runs), so that the next request
# creates a new configuration store from what this check wrote.
ep_restart_provider() {
    local pid pids=()
    for pid in $(ep_provider_pids); do
        pids+=("$pid")
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for _ in $(seq 50); do
        local alive=0
        for pid in "${pids[@]}"; do
            [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] &&
                alive=1
        done
        [ $alive -eq 0 ] && break
        sleep 0.1
    done
    # The CIMOM learns of the loss when it next routes a request there; one request may fail.
    ep_wbemcli ein "$ep_admin_url/root/cimv2:Tarvik_Fan" >/dev/null 2>&1 || true
}

# What ipmiAvailable answers on this machine for the node count of the first Tarvik_Chassis.
ep_expected_ipmi() {
    local count
    count=$(ep_wbemcli ei "$ep_admin_url/root/cimv2:Tarvik_Chassis" 2>/dev/null |
        sed -n '1s/.*IpmiNodeCount=\([0-9]*\).*/\1/p')
    count=${count:-0}
    if [ "$count" -eq 0 ]; then
        echo 'IpmiUnavailableReason="No IPMI nodes were found on this system",IpmiAvailable=FALSE'
        return
    fi
    local i reason=
    for ((i = 0; i < count; i++)); do
        if [ ! -e "/dev/ipmi$i" ]; then
            reason="File /dev/ipmi$i not found"
        elif [ ! -r "/dev/ipmi$i" ] || [ ! -w "/dev/ipmi$i" ]; then
            reason="Current user doesn't have access to file /dev/ipmi$i"
        fi
    done
    if [ -n "$reason" ]; then
        echo "IpmiUnavailableReason=\"$reason\",IpmiAvailable=FALSE"
    else
        echo 'IpmiAvailable=TRUE'
    fi
}

ep_check_names() {
    ep_expect_output "instance names" "$(printf '%s\n%s' \
        "$ep_hostport/$(ep_fan_path 29.1)" "$ep_hostport/$(ep_fan_path 30.1)")" \
        ep_wbemcli ein "$ep_admin_url/root/cimv2:Tarvik_Fan"
}

# An instance line of wbemcli with its properties sorted: the order of the properties within an
# instance is the CIMOM's (sfcb: the reverse of the order the provider set them; OpenPegasus:
# its own), so instances are compared without it. The path ends at the line's first '" '; no
# property value of Tarvik_Fan holds a comma. Properties of the class that the provider leaves
# unset (CIM NULL, "Name=": Speed, HealthState, ... of the IPMI provider's class) are shown by
# some CIMOMs and not by others, and are left out.
ep_sorted_properties() {
    local line path props
    while IFS= read -r line || [ -n "$line" ]; do
        path=${line%%\" *}
        props=${line#*\" }
        printf '%s" %s\n' "$path" "$(printf '%s' "$props" | tr ',' '\n' | grep -v '^[A-Za-z_]*=$' | LC_ALL=C sort | paste -sd ,)"
    done
}

ep_instance_line() {  # DEVICEID ELEMENTNAME IPMI-PROPERTIES
    printf '%s %s,ElementName="%s",DeviceID="%s",CreationClassName="Tarvik_Fan",SystemName="Fix_Me #10",SystemCreationClassName="Tarvik_ComputerSystem"' \
        "$ep_hostport/$(ep_fan_path "$1")" "$3" "$2" "$1"
}

ep_check_instances() {
    local ipmi
    ipmi=$(ep_expected_ipmi)
    ep_expect_output "instances" "$(printf '%s\n%s\n' "$(ep_instance_line 29.1 "Fan 1" "$ipmi")" \
        "$(ep_instance_line 30.1 "Cooling unit 1" "$ipmi")" | ep_sorted_properties)" \
        ep_sorted_wbemcli ei "$ep_admin_url/root/cimv2:Tarvik_Fan"
}

# wbemcli with the properties of each instance line sorted; fails when wbemcli does.
ep_sorted_wbemcli() {
    local out
    out=$(ep_wbemcli "$@") || return
    printf '%s\n' "$out" | ep_sorted_properties
}

ep_check_get() {
    ep_expect_output "get 30.1" \
        "$(ep_instance_line 30.1 "Cooling unit 1" "$(ep_expected_ipmi)" | ep_sorted_properties)" \
        ep_sorted_wbemcli gi "$ep_admin_url/$(ep_fan_path 30.1)"
}

# A path the provider does not serve: the ignored fan, an unknown device, a wrong key value,
# another namespace's instance. wbemcli exits non-zero with the CIM error on standard error.
ep_check_not_found() {
    local path err
    for path in "$(ep_fan_path 29.2)" "$(ep_fan_path 29.3)" "$(ep_fan_path 3.1)" \
        "root/cimv2:Tarvik_Fan.SystemCreationClassName=\"Other\",SystemName=\"Fix_Me #10\",CreationClassName=\"Tarvik_Fan\",DeviceID=\"29.1\""; do
        if err=$(ep_wbemcli gi "$ep_admin_url/$path" 2>&1); then
            echo "gi $path succeeded: $err" >&2
            return 1
        fi
        case $err in
        *"CIM_ERR_NOT_FOUND: No such Tarvik_Fan"*) ;;
        *)
            echo "gi $path: $err" >&2
            return 1
            ;;
        esac
    done
}

# The captured syslog since ep_syslog_mark; without a capture, checks of it are skipped.
ep_syslog_mark() {
    ep_syslog_lines=0
    if [ -n "${REALCIMOM_SYSLOG:-}" ] && [ -f "$REALCIMOM_SYSLOG" ]; then
        ep_syslog_lines=$(wc -l <"$REALCIMOM_SYSLOG")
    fi
}
ep_syslog_has() {  # TEXT: true when a line logged since the mark holds TEXT
    [ -n "${REALCIMOM_SYSLOG:-}" ] || return 0
    # The capture may write a moment after the answer.
    for _ in $(seq 20); do
        tail -n +$((ep_syslog_lines + 1)) "$REALCIMOM_SYSLOG" 2>/dev/null | grep -qF -- "$1" &&
            return 0
        sleep 0.1
    done
    echo "not in $REALCIMOM_SYSLOG since the check began: $1" >&2
    return 1
}

# cm URL DEVICEID: the method's output, or the error text.
ep_call_reset() {
    ep_wbemcli cm "$1/$(ep_fan_path "$2")" Reset 2>&1
}

# Passes when the command fails and its output (stderr included) holds TEXT: WHAT TEXT CMD...
ep_expect_failure() {
    local what=$1 text=$2 out
    shift 2
    if out=$("$@" 2>&1); then
        echo "$what succeeded: $out" >&2
        return 1
    fi
    case $out in
    *"$text"*) ;;
    *)
        echo "$what: expected $text, got: $out" >&2
        return 1
        ;;
    esac
}

ep_expect_refused() {  # URL DEVICEID TEXT
    ep_expect_failure "Reset" "CIM_ERR_ACCESS_DENIED: $3" ep_call_reset "$1" "$2"
}

ep_check_method_no_auth() {
    ep_syslog_mark
    ep_expect_refused "$ep_admin_url" 29.1 "No privilege -- CMPIPrincipal not set in CmpiContext" &&
        ep_syslog_has "ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext"
}

ep_check_method_granted() {
    ep_expect_output "Reset by the administrator" "$ep_hostport/$(ep_fan_path 30.1) Reset: 0" \
        ep_call_reset "$ep_admin_url" 30.1 || return 1
    # Granted, but the instance must exist: the ignored fan is not found.
    ep_expect_failure "Reset of the ignored fan" "CIM_ERR_NOT_FOUND: No such Tarvik_Fan" \
        ep_call_reset "$ep_admin_url" 29.2 || return 1
    [ -n "${REALCIMOM_USER:-}" ] || {
        echo "no user without administrative privilege to try (REALCIMOM_USER)" >&2
        return 1
    }
    ep_syslog_mark
    ep_expect_refused "$(ep_url_as "$REALCIMOM_USER" "${REALCIMOM_PASSWORD:-}")" 30.1 \
        "No administrative privilege" &&
        ep_syslog_has "ValidatePrivilege: failed, user '$REALCIMOM_USER' does not have administrative privilege. userPermission=" ||
        return 1
    [ -n "${ep_percent_user:-}" ] || return 0
    # %-sequences in a user name: refused, logged literally, the provider still answering.
    ep_syslog_mark
    ep_expect_refused "$(ep_url_as "$ep_percent_user" "$ep_percent_password")" \
        30.1 "No administrative privilege" &&
        ep_syslog_has "ValidatePrivilege: failed, user '$ep_percent_user' does not have administrative privilege. userPermission=" &&
        ep_check_names
}

ep_check_method_unknown() {
    ep_expect_failure "Bogus" "CIM_ERR_METHOD_NOT_FOUND: Tarvik_Fan has no such method" \
        ep_wbemcli cm "$ep_admin_url/$(ep_fan_path 29.1)" Bogus
}

ep_setup() {
    ep_set_aside &&
        ep_create Tarvik_Config example-provider \
            'Namespace="root/cimv2",InteropNamespace="root/interop",StageNamespace="root/cimv2"' &&
        ep_create Tarvik_NameSpaceConfig example-provider-hal \
            'Name="hal",NameSpace="root/cimv2",Priority=1' &&
        ep_create Tarvik_NameSpaceConfig example-provider-ipmi \
            'Name="ipmi",NameSpace="root/cimv2",Priority=2' &&
        ep_create Tarvik_IgnoreInstanceConfig example-provider-1 \
            'ClassName="Tarvik_Fan",MatchProp="DeviceID",MatchValue="29.2"' &&
        ep_create Tarvik_IgnoreInstanceConfig example-provider-2 \
            'ClassName="Tarvik_Processor",MatchProp="DeviceID",MatchValue="29.1"' &&
        ep_create Tarvik_IgnoreInstanceConfig example-provider-3 \
            'ClassName="Tarvik_Fan",MatchProp="Speed",MatchValue="30.1"' &&
        ep_restart_provider
}

ep_main() {
    # The set-up in this shell: what it writes and sets aside is undone at the end.
    local setup_err
    setup_err=$(mktemp)
    if ep_setup 2>"$setup_err"; then
        check_pass "example provider: configuration written"
    else
        check_fail "example provider: configuration written" "$(cat "$setup_err")"
    fi
    rm -f "$setup_err"
    ep_check "example provider: instance names, Fan 2 ignored" ep_check_names
    ep_check "example provider: instances with the IPMI property" ep_check_instances
    ep_check "example provider: get one instance" ep_check_get
    ep_check "example provider: ignored, unknown and foreign paths not found" ep_check_not_found
    ep_check "example provider: an unknown method" ep_check_method_unknown
    if [ "$ep_auth" != basic ]; then
        ep_check "example provider: Reset refused without authentication" ep_check_method_no_auth
    else
        ep_check "example provider: Reset granted to the administrator only ($ep_binding binding)" \
            ep_check_method_granted
    fi
    ep_remove_created
    ep_restore || true
}

ep_main
if [ -z "$ep_suite" ]; then
    checks_summary "example provider"
fi
