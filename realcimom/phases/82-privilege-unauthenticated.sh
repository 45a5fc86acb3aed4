# Phase: the privilege check without authentication.

check_privilege_unauthenticated() {
    cimom_start full --binding patched
    local mark log principal
    # Without authentication sfcb gives CMPIPrincipal as a string without text ("null"),
    # OpenPegasus as the empty string ("empty"); the library refuses both alike.
    principal=$(cimom_expect principal_unauthenticated)
    check_eq "no authentication: $CIMOM_NAME's CMPIPrincipal is $principal" "$principal" \
        "$(probe_call Principal)"
    mark=$(rc_syslog_mark)
    check_eq "no authentication: refused" \
        "Cim: (2) CIM_ERR_ACCESS_DENIED: No privilege -- CMPIPrincipal not set in CmpiContext" \
        "$(probe_call CheckPrivilege)"
    log=$(rc_syslog_since "$mark")
    check_count "no authentication: the error line" 1 \
        '^err [^ ]+: ValidatePrivilege: failed. CMPIPrincipal not set in CmpiContext$' "$log"
    cimom_stop
}

phase_add "privilege, no authentication" 90 exists check_privilege_unauthenticated
