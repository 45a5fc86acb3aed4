# Back end: sfcb 1.4.10 (ID sfcb14), the last sfcb line (what current distributions ship, as
# 1.4.9). Same design as 1.3.11, so the sfcb family's staging, start and stop
# (lib/sfcb-family.sh); its own build (sfcCommon first, the binding's C headers, mofc/ from
# 1.3.11), configuration keys, fixes (patches/sfcb-1.4.10/) and answers.
#
# Settings (environment):
#   SFCB14_TARBALL      its sources (default REALCIMOM_THIRD_PARTY/sblim-sfcb-1.4.10-d3f0e51.tar.gz)
#   SFCCOMMON_TARBALL   sfcCommon (default REALCIMOM_THIRD_PARTY/sblim-sfcCommon-22d79ae.tar.gz)
#   SFCB_TARBALL        sfcb 1.3.11, for its mofc/ (see cimoms/sfcb-1.3.11.sh)
#   the switches of sfcb14_FIXES below (0: built without that fix)
#
# Installed into RC_PREFIX/sfcb-1.4.10 (bin/, sbin/sfcbd, lib/sfcb, share/sfcb/schema), with
# sfcCommon and the binding's C headers in the same prefix.
# shellcheck source=realcimom/lib/sfcb-family.sh
source "$RC_REPO/realcimom/lib/sfcb-family.sh"
cimom_register sfcb14

sfcb14_NAME="sfcb 1.4.10"
sfcb14_DAEMON=sfcbd
sfcb14_PID=
sfcb14_PREFIX=$RC_PREFIX/sfcb-1.4.10
sfcb14_PATCHES=$RC_REPO/realcimom/patches/sfcb-1.4.10
# httpAdapter.c keys its semaphores with ftok(SFCB_BINARY, 1) and (…, 128); the others as 1.3.11.
sfcb14_IPC_PROJS="S D E C 1 128"
# The build fixes, then the fixes of 1.3.11's faults that 1.4 still has, each with its switch
# (what 1.4 fixed upstream needs none: realcimom/README.md says which). 1.3.11's diagnostic-mode
# patch is not ported: REALCIMOM_DIAG reads no cores of this sfcb.
sfcb14_FIXES='- sfcb-build-fixes.diff
SFCB14_STALE_REQUEST_FIX sfcb-stale-request.diff
SFCB14_MUTEX_INIT_FIX sfcb-mutex-init.diff
SFCB14_STALE_ANSWER_FIX sfcb-stale-answer.diff
SFCB14_REQUEST_EOF_FIX sfcb-request-eof.diff
SFCB14_ENUM_MESSAGE_FIX sfcb-enum-message.diff
SFCB14_MISSING_MI_FIX sfcb-missing-mi.diff
SFCB14_STALE_REQUEST_BYTES_FIX sfcb-stale-request-bytes.diff
SFCB14_LOAD_WATCH_FIX sfcb-load-watch.diff
SFCB14_UPCALL_SOCKET_FIX sfcb-upcall-socket.diff'

declare -gA sfcb14_EXPECT=(
    [invalid_class]="Class not found"
    [invalid_namespace]="Invalid namespace"
    [listed_properties]="InstanceID;Priority"
    [not_found_text]=""
    [context_entries]="CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPISessionId:uint32;CMPIRole:string"
    [principal_unauthenticated]=null
    # 1.4 calls openlog only in its logger process: providers' lines carry sfcbd's ident.
    [log_ident]=sfcbd
    [users]=wildcard
    [long_user_bytes]=3000
    [max_user_name]=""
    [busy_sign]=threads
    # The status text of an up-call whose answering provider process died.
    # (sfcb-upcall-socket.diff: the up-call fails at once, with no text)
    [upcall_lost_text]='\(no message\)'
    # A key the provider sets in a path that the class does not declare (the library's
    # CreationClassName of Tarvik_Chassis, whose staged class keys Tag only): dropped from the path.
    [undeclared_keys]=dropped
)

sfcb14_init() {
    SFCB14_TARBALL=${SFCB14_TARBALL:-$RC_THIRD_PARTY/sblim-sfcb-1.4.10-d3f0e51.tar.gz}
    SFCCOMMON_TARBALL=${SFCCOMMON_TARBALL:-$RC_THIRD_PARTY/sblim-sfcCommon-22d79ae.tar.gz}
    SFCB_TARBALL=${SFCB_TARBALL:-$RC_THIRD_PARTY/sblim-sfcb-1.3.11.tar.gz}
    rc_need_file "$SFCB14_TARBALL" SFCB14_TARBALL
    rc_need_file "$SFCCOMMON_TARBALL" SFCCOMMON_TARBALL
    rc_need_file "$SFCB_TARBALL" SFCB_TARBALL
    rc_need_file "$CIM_SCHEMA_MOF" CIM_SCHEMA_MOF
}

sfcb14_build() {
    local stamp=$RC_DIR/src/.sfcb14-done sum p=$sfcb14_PREFIX
    local src=$RC_DIR/src/sblim-sfcb-1.4.10 common=$RC_DIR/src/sblim-sfcCommon
    sum=$(sfcbf_build_sum sfcb14 "$SFCB14_TARBALL" "$SFCCOMMON_TARBALL" "$SFCB_TARBALL")
    if rc_stamped "$stamp" "$sum" && [ -x "$p/sbin/sfcbd" ]; then
        sfcb14_install_auth
        return 0
    fi
    rc_log "building sfcb 1.4.10 (sfcCommon first)"
    rm -rf "$src" "$common" "$p" "$stamp"
    mkdir -p "$p/include/cmpi"
    # configure and the sources include <cmpi/cmpidt.h>: the binding's C headers.
    install -m 644 "$RC_BINDING_DIR"/cmpi/*.h "$p/include/cmpi/"
    tar -xzf "$SFCCOMMON_TARBALL" -C "$RC_DIR/src"
    tar -xzf "$SFCB14_TARBALL" -C "$RC_DIR/src"
    [ -f "$src/configure.ac" ] && [ -f "$common/configure.ac" ] ||
        rc_die "$SFCB14_TARBALL or $SFCCOMMON_TARBALL holds no sblim-sfcb-1.4.10/ or sblim-sfcCommon/" \
            "set SFCB14_TARBALL and SFCCOMMON_TARBALL to the tarballs of third_party"
    (
        cd "$common" &&
            rc_logged sfcb14-common-bootstrap sh ./autoconfiscate.sh &&
            rc_logged sfcb14-common-configure ./configure --prefix="$p" CPPFLAGS="-I$p/include" \
                CFLAGS="-O1 -g" &&
            rc_logged sfcb14-common-make make -j"$RC_JOBS" &&
            rc_logged sfcb14-common-install make install
    ) || exit 2
    # This snapshot has no mofc/: 1.3.11's serves (the build fixes make it use the binding's
    # cmpidt.h).
    tar -xzf "$SFCB_TARBALL" -C "$src" --strip-components=1 sblim-sfcb-1.3.11/mofc
    sfcbf_apply_fixes sfcb14 "$src"
    (
        cd "$src" &&
            rc_logged sfcb14-bootstrap sh -c './autoconfiscate.sh || true' &&
            rc_logged sfcb14-bootstrap-mofc sh -c 'cd mofc && aclocal && autoheader && automake -af && autoconf' &&
            rc_logged sfcb14-configure ./configure --prefix="$p" --disable-indications \
                CPPFLAGS="-I$p/include" LDFLAGS="-L$p/lib" CFLAGS="-O1 -g -fcommon" &&
            rc_logged sfcb14-make make -j"$RC_JOBS" &&
            rc_logged sfcb14-install make install
    ) || exit 2
    sfcbf_after_install sfcb14
    sfcb14_install_auth
    echo "$sum" >"$stamp"
}

# The test authentication library where this sfcb looks for basicAuthLib (its lib/sfcb).
sfcb14_install_auth() {
    install -m 755 "$RC_PREFIX/lib/sfcb/libsfcTarvikTestAuthentication.so" "$sfcb14_PREFIX/lib/sfcb/"
}

sfcb14_stage() { sfcbf_stage sfcb14 "$@"; }

# 1.4's keys: argvDebug is gone (an unknown key stops sfcbd); httpLocalOnly binds only [::1], so
# 127.0.0.1 is named by ip4AddrList.
sfcb14_config() {
    local auth=false
    [ "$RC_AUTH" = 1 ] && auth=true
    cat <<EOF
enableHttp:      true
httpPort:        $RC_PORT
httpLocalOnly:   false
ip4AddrList:     127.0.0.1
httpProcs:       ${RC_HTTP_PROCS:-24}
enableHttps:     false
enableUds:       false
doBasicAuth:     $auth
basicAuthLib:    sfcTarvikTestAuthentication
provProcs:       32
keepaliveTimeout: 0
providerTimeoutInterval: 600
registrationDir: $SFCB_WORLD_DIR/registration
providerDirs:    $RC_PREFIX/lib/cmpi-$RC_BINDING $sfcb14_PREFIX/lib/sfcb $RC_PREFIX/lib
localSocketPath: $RC_RUN/sfcb14-LocalSocket
httpSocketPath:  $RC_RUN/sfcb14-HttpSocket
EOF
}

sfcb14_start() { sfcbf_start sfcb14 "$@"; }
sfcb14_stop() { sfcbf_stop sfcb14; }
sfcb14_running() { sfcbf_running sfcb14; }
sfcb14_daemon_pids() { sfcbf_daemon_pids sfcb14; }
sfcb14_provider_pid() { sfcbf_provider_pid sfcb14 "$1"; }
sfcb14_hung_report() { sfcbf_hung_report sfcb14 "$1"; }
