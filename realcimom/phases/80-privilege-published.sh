# Phase: the privilege check with basic authentication, providers on the published binding.

check_privilege_published() {
    cimom_start full --auth --binding published
    local mark log
    mark=$(rc_syslog_mark)
    check_eq "published binding: the administrator is granted" granted \
        "$(privilege_as "$ADMIN_USER" "$ADMIN_PASSWORD")"
    check_eq "published binding: another user is refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No administrative privilege" \
        "$(privilege_as "$OPER_USER" "$OPER_PASSWORD")"
    log=$(rc_syslog_since "$mark")
    check_count "published binding: the refusal's info line, once" 1 \
        "^info [^ ]+: ValidatePrivilege: failed, user '[^']*' does not have administrative privilege\\. userPermission=3\$" "$log"
    check_no_match "published binding: no caught-exception line" 'caught exception' "$log"
    # sfcb and OpenPegasus answer a wrong password with the same text.
    check_eq "a wrong password is refused by $CIMOM_NAME" "Http Exception: Invalid username/password." \
        "$(privilege_as "$ADMIN_USER" wrong-password)"
    cimom_stop
}

phase_add "privilege, published binding" 90 exists check_privilege_published
