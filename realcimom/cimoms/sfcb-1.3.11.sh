# Back end: sfcb 1.3.11 (ID sfcb). Everything about it: its build (with the build fixes of
# third_party and the suite's fixes, patches/sfcb-1.3.11/), configuration, start and stop (the
# sfcb family's, lib/sfcb-family.sh), staging, users (the test authentication library) and its
# answers where CIMOMs differ.
#
# Settings (environment):
#   SFCB_TARBALL      its sources (default REALCIMOM_THIRD_PARTY/sblim-sfcb-1.3.11.tar.gz)
#   SFCB_BUILD_FIXES  the build-fix diff (default beside SFCB_TARBALL)
#   the switches of sfcb_FIXES below: 0 builds sfcb without that fix (the fault shows again); a
#   change of them rebuilds sfcb in the same REALCIMOM_DIR
#   REALCIMOM_DIAG=1  diagnostic mode: cores of sfcb's processes, read with gdb after each phase
#
# Installed into RC_PREFIX itself (bin/sfcbstage, sbin/sfcbd, lib/sfcb, share/sfcb/schema: the
# schema directory that sfcbrepos -c needs).
# shellcheck source=realcimom/lib/sfcb-family.sh
source "$RC_REPO/realcimom/lib/sfcb-family.sh"
cimom_register sfcb

sfcb_NAME="sfcb 1.3.11"
sfcb_DAEMON=sfcbd
sfcb_PID=
sfcb_PREFIX=$RC_PREFIX
sfcb_PATCHES=$RC_REPO/realcimom/patches/sfcb-1.3.11
sfcb_IPC_PROJS="S H W D E C"
# The faults each fix cures are in each diff's head and in realcimom/README.md.
sfcb_FIXES='SFCB_STALE_REQUEST_FIX sfcb-stale-request.diff
SFCB_MUTEX_INIT_FIX sfcb-mutex-init.diff
SFCB_STALE_ANSWER_FIX sfcb-stale-answer.diff
SFCB_REQUEST_EOF_FIX sfcb-request-eof.diff
SFCB_ENUM_MESSAGE_FIX sfcb-enum-message.diff
SFCB_MISSING_MI_FIX sfcb-missing-mi.diff
SFCB_STALE_REQUEST_BYTES_FIX sfcb-stale-request-bytes.diff
SFCB_LOAD_WATCH_FIX sfcb-load-watch.diff
SFCB_UPCALL_SOCKET_FIX sfcb-upcall-socket.diff
- sfcb-diag-cores.diff'

# Its answers where the CIMOMs differ (the phases' keys; realcimom/README.md tables them).
declare -gA sfcb_EXPECT=(
    [invalid_class]="Class not found"
    [invalid_namespace]="Invalid namespace"
    [listed_properties]="InstanceID;Priority"
    [not_found_text]=""
    [context_entries]="CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPISessionId:uint32"
    [principal_unauthenticated]=null
    [log_ident]=sfcb
    # Users: the test authentication library accepts any name with the "*" entry's password.
    [users]=wildcard
    # The longest user name tried: below sfcb's 5,000-byte header limit once base64-encoded.
    [long_user_bytes]=3000
    [max_user_name]=""
    # How a request inside the provider process is seen: a thread per request.
    [busy_sign]=threads
    # The status text of an up-call whose answering provider process died.
    # (sfcb-upcall-socket.diff: the up-call fails at once, with no text)
    [upcall_lost_text]='\(no message\)'
    # A key the provider sets in a path that the class does not declare (the library's
    # CreationClassName of Tarvik_Chassis, whose staged class keys Tag only): dropped from the path.
    [undeclared_keys]=dropped
)

sfcb_init() {
    SFCB_TARBALL=${SFCB_TARBALL:-$RC_THIRD_PARTY/sblim-sfcb-1.3.11.tar.gz}
    SFCB_BUILD_FIXES=${SFCB_BUILD_FIXES:-$(dirname "$SFCB_TARBALL")/sfcb-1.3.11-build-fixes.diff}
    rc_need_file "$SFCB_TARBALL" SFCB_TARBALL
    rc_need_file "$SFCB_BUILD_FIXES" SFCB_BUILD_FIXES
    rc_need_file "$CIM_SCHEMA_MOF" CIM_SCHEMA_MOF
}

sfcb_build() {
    local stamp=$RC_DIR/src/.sfcb-done sum src=$RC_DIR/src/sblim-sfcb-1.3.11
    sum=$(sfcbf_build_sum sfcb "$SFCB_TARBALL" "$SFCB_BUILD_FIXES")
    if rc_stamped "$stamp" "$sum" && [ -x "$sfcb_PREFIX/sbin/sfcbd" ]; then
        return 0
    fi
    rc_log "building sfcb 1.3.11"
    rm -rf "$src" "$stamp"
    tar -xzf "$SFCB_TARBALL" -C "$RC_DIR/src"
    [ -f "$src/configure.ac" ] || rc_die "$SFCB_TARBALL has no sblim-sfcb-1.3.11/configure.ac" \
        "set SFCB_TARBALL to the sfcb 1.3.11 tarball of third_party"
    rc_logged sfcb-patch patch -d "$src" -p1 -i "$SFCB_BUILD_FIXES"
    sfcbf_apply_fixes sfcb "$src"
    (
        cd "$src" &&
            # autoconfiscate.sh stops at mofc/, which has no script of its own.
            rc_logged sfcb-bootstrap sh -c 'aclocal && autoheader && libtoolize && automake -af && autoconf' &&
            rc_logged sfcb-bootstrap-mofc sh -c 'cd mofc && aclocal && autoheader && automake -af && autoconf' &&
            rc_logged sfcb-configure env CFLAGS="-O1 -g -fcommon -Wno-error" \
                LDFLAGS="-Wl,--copy-dt-needed-entries" \
                ./configure --prefix="$sfcb_PREFIX" --disable-indications &&
            rc_logged sfcb-make make -j"$RC_JOBS" &&
            rc_logged sfcb-install make install
    ) || exit 2
    sfcbf_after_install sfcb
    echo "$sum" >"$stamp"
}

sfcb_stage() { sfcbf_stage sfcb "$@"; }

sfcb_config() {
    sfcbf_config sfcb
    echo "argvDebug:       false"
    echo "httpLocalOnly:   true"
}

sfcb_start() { sfcbf_start sfcb "$@"; }
sfcb_stop() { sfcbf_stop sfcb; }
sfcb_running() { sfcbf_running sfcb; }
sfcb_daemon_pids() { sfcbf_daemon_pids sfcb; }
sfcb_provider_pid() { sfcbf_provider_pid sfcb "$1"; }
sfcb_after_phase() { sfcbf_after_phase sfcb "$1"; }
sfcb_hung_report() { sfcbf_hung_report sfcb "$1"; }
