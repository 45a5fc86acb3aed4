# The project's one harness for shell checks: tests/run-*-checks and the real-CIMOM suite source
# it. Each check counts as passed or failed and the run goes on after a failure; checks_summary
# prints the totals and fails when any check failed.
#
#   . tests/lib/checks.sh
#   check "the library is installed" test -f "$prefix/lib/libtarviksmash.so.1"
#   check_eq "the soname" libtarviksmash.so.1 "$(soname_of "$lib")"
#   checks_summary "packaging checks"
#
# Output, one line per check: "ok    NAME" or "FAIL  NAME" with the detail below it, indented.

CHECKS_PASSED=${CHECKS_PASSED:-0}
CHECKS_FAILED=${CHECKS_FAILED:-0}
CHECKS_FAILURES=()

CHECKS_ERREXIT=
checks_errexit_off() {
    case $- in *e*) CHECKS_ERREXIT=1 ;; *) CHECKS_ERREXIT= ;; esac
    set +e
}
checks_errexit_restore() {
    [ -z "$CHECKS_ERREXIT" ] || set -e
}

check_pass() {
    CHECKS_PASSED=$((CHECKS_PASSED + 1))
    printf 'ok    %s\n' "$1"
}

# check_fail NAME [DETAIL]
check_fail() {
    CHECKS_FAILED=$((CHECKS_FAILED + 1))
    CHECKS_FAILURES+=("$1")
    printf 'FAIL  %s\n' "$1"
    [ $# -lt 2 ] || printf '%s\n' "$2" | head -c 4000 | sed 's/^/      /'
}

# check NAME COMMAND...: runs the command in a subshell with errexit, nounset and pipefail; what
# it prints is shown as it runs.
check() {
    local name=$1 rc=0
    shift
    printf -- '---- %s\n' "$name"
    # Not in a condition, so that errexit holds inside the command.
    checks_errexit_off
    (
        set -euo pipefail
        "$@"
    )
    rc=$?
    checks_errexit_restore
    if [ $rc -eq 0 ]; then check_pass "$name"; else check_fail "$name" "exit status $rc"; fi
    return 0
}

# check_quiet NAME COMMAND...: as check, but the command's output is shown only on failure.
check_quiet() {
    local name=$1 out rc=0
    shift
    checks_errexit_off
    out=$( (set -euo pipefail; "$@") 2>&1)
    rc=$?
    checks_errexit_restore
    if [ $rc -eq 0 ]; then check_pass "$name"; else check_fail "$name" "exit status $rc
$out"; fi
    return 0
}

# must NAME COMMAND...: a check the later ones depend on; stops the run when it fails.
must() {
    local before=$CHECKS_FAILED
    check "$@"
    if [ "$CHECKS_FAILED" -ne "$before" ]; then
        checks_summary "${CHECKS_TITLE:-checks}" || true
        exit 1
    fi
}

# check_eq NAME EXPECTED ACTUAL
check_eq() {
    if [ "$2" = "$3" ]; then
        check_pass "$1"
    else
        check_fail "$1" "expected: $2
actual:   $3"
    fi
}

# check_match NAME ERE TEXT: some line of TEXT matches.
check_match() {
    if printf '%s\n' "$3" | grep -Eq -- "$2"; then
        check_pass "$1"
    else
        check_fail "$1" "no line matches: $2
in: $(printf '%s\n' "$3" | tail -n 20)"
    fi
}

# check_no_match NAME ERE TEXT: no line of TEXT matches.
check_no_match() {
    if printf '%s\n' "$3" | grep -Eq -- "$2"; then
        check_fail "$1" "unexpected: $(printf '%s\n' "$3" | grep -E -- "$2" | head -n 3)"
    else
        check_pass "$1"
    fi
}

# check_count NAME N ERE TEXT: exactly N lines of TEXT match.
check_count() {
    local n
    n=$(printf '%s\n' "$4" | grep -Ec -- "$3" || true)
    if [ "$n" = "$2" ]; then
        check_pass "$1"
    else
        check_fail "$1" "expected $2 lines matching $3, found $n"
    fi
}

# checks_summary TITLE: "TITLE: N passed, M failed" and the names of the failed checks; the
# status is that of the run.
checks_summary() {
    echo
    if [ "$CHECKS_FAILED" -gt 0 ]; then
        printf 'failed: %s\n' "${CHECKS_FAILURES[@]}"
    fi
    echo "${1:-checks}: $CHECKS_PASSED passed, $CHECKS_FAILED failed"
    [ "$CHECKS_FAILED" -eq 0 ]
}
