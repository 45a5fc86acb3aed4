# Phase: the privilege check on the patched binding: hostile and unknown user names.

check_privilege_patched() {
    cimom_start full --auth --binding patched
    local mark log pid
    mark=$(rc_syslog_mark)
    check_eq "patched binding: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    check_eq "patched binding: another user gets CMPI_RC_ERR_ACCESS_DENIED" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    pid=$(cimom_provider_pid "$PROBE_LIB")
    check_eq "patched binding: a user named with % sequences is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$PERCENT_USER" "$PERCENT_PASSWORD")"
    # Hostile and unknown names. Where the CIMOM's users are "wildcard" (sfcb's test
    # authentication library accepts any name that the users file does not list, with the "*"
    # entry's password), a name of long_user_bytes (3,000: below sfcb's 5,000-byte header limit
    # once base64-encoded) and an unknown name reach the library, which gives them the "*" level,
    # 0. Where they are "accounts" (OpenPegasus: nss_wrapper's, made from the users file), names
    # over max_user_name bytes are refused at authentication: there an account of that length
    # made of % sequences reaches the library, and one a byte longer, the 3,000-byte name and a
    # name without an account are refused before any provider runs, as a wrong password is.
    local long_user unknown_user=tarvikguest logged=() max long3000
    long_user=$(rc_percent_name "$(cimom_expect long_user_bytes)")
    long3000=$(rc_percent_name 3000)
    max=$(cimom_expect max_user_name)
    check_eq "patched binding: a ${#long_user}-byte user name is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$long_user" "$GUEST_PASSWORD")"
    case $(cimom_expect users) in
    wildcard)
        check_eq "patched binding: a user known only by the wildcard entry is refused" \
            "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
            "$(privilege_as "$unknown_user" "$GUEST_PASSWORD")"
        logged=("$unknown_user" 0)
        ;;
    accounts)
        check_eq "$CIMOM_NAME refuses a $((max + 1))-byte account name at authentication" \
            "Http Exception: Invalid username/password." \
            "$(privilege_as "$(rc_percent_name $((max + 1)))" "$GUEST_PASSWORD")"
        check_eq "$CIMOM_NAME refuses a ${#long3000}-byte user name at authentication" \
            "Http Exception: Invalid username/password." "$(privilege_as "$long3000" "$GUEST_PASSWORD")"
        check_eq "$CIMOM_NAME refuses a user without an account (no wildcard user)" \
            "Http Exception: Invalid username/password." "$(privilege_as "$unknown_user" "$GUEST_PASSWORD")"
        ;;
    esac
    check_eq "patched binding: the administrator is still granted" granted \
        "$(RC_USER=$ADMIN_USER RC_PASSWORD=$ADMIN_PASSWORD probe_call CheckPrivilege)"
    check_eq "with authentication CMPIPrincipal is the HTTP user" "'$PERCENT_USER'" \
        "$(RC_USER=$PERCENT_USER RC_PASSWORD=$PERCENT_PASSWORD probe_call Principal)"
    check_eq "patched binding: the provider process survived" "$pid" "$(cimom_provider_pid "$PROBE_LIB")"
    log=$(rc_syslog_since "$mark")
    local fmt="ValidatePrivilege: failed, user '%s' does not have administrative privilege. userPermission=%d"
    # grep -F: the expected lines hold % sequences and, for the long name, several KiB.
    local line lines=()
    lines=("$(printf "$fmt" "$OPER_USER" 3)" "$(printf "$fmt" "$PERCENT_USER" 1)" \
        "$(printf "$fmt" "$long_user" 0)")
    [ ${#logged[@]} = 0 ] || lines+=("$(printf "$fmt" "${logged[@]}")")
    for line in "${lines[@]}"; do
        if printf '%s\n' "$log" | grep -qxF -- "info $(cimom_expect log_ident)[$pid]: $line"; then
            check_pass "logged literally at info priority: ${line:0:90}"
        else
            check_fail "logged literally at info priority: ${line:0:90}" \
                "$(printf '%s\n' "$log" | grep 'ValidatePrivilege' | cut -c 1-300)"
        fi
    done
    check_no_match "patched binding: no rc=7 line" 'caught exception rc=7' "$log"
    check_no_match "patched binding: no line about the administrator" \
        "user '$ADMIN_USER'" "$log"
    cimom_stop
}

phase_add "privilege, patched binding" 90 exists check_privilege_patched
