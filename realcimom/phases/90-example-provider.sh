# Phase: the example provider's checks (realcimom/checks/50-example-provider.sh), once with the
# published binding and basic authentication, once with the patched binding and none.

# Sources the check file in this shell (its variables given on the call).
ep_run() {
    # shellcheck disable=SC1090
    source "$1"
}

rc_run_example_checks() {
    local file=$RC_REPO/realcimom/checks/50-example-provider.sh binding auth
    [ -f "$RC_REPO/examples/provider/CMakeLists.txt" ] || { rc_log "no examples/provider: skipped"; return 0; }
    for binding in published patched; do
        auth=none
        if [ $binding = published ]; then
            auth=basic
            cimom_start full --auth --binding $binding
        else
            cimom_start full --binding $binding
        fi
        # In this shell: its checks count in the suite's totals.
        REALCIMOM_URL=$(rc_url) REALCIMOM_AUTH=$auth REALCIMOM_BINDING=$binding \
            REALCIMOM_SYSLOG=$RC_SYSLOG ep_run "$file"
        cimom_stop
    done
}

phase_add "example provider" 300 exists rc_run_example_checks
