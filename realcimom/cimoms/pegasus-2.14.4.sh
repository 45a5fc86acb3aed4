# Back end: OpenPegasus 2.14.4 (ID pegasus). Everything about it: its build, repository,
# registration (generated from each provider's .reg by realcimom/reg-to-pegasus-mof), users
# (nss_wrapper accounts and cimserver.passwd), start and stop, and its answers where CIMOMs
# differ.
#
# Settings (environment):
#   PEGASUS_TARBALL   the OpenPegasus sources (default REALCIMOM_THIRD_PARTY/OpenPegasus-ead83a9.tar.gz)
#
# Layout: the build tree in $RC_DIR/src/OpenPegasus (PEGASUS_ROOT), its PEGASUS_HOME (bin/, lib/,
# the repository that `make repository` made) in $RC_PREFIX/pegasus; that repository, copied, is
# the template of each world's. Per world: $RC_DIR/worlds/pegasus/WORLD/repository. Per start:
# $RC_RUN/pegasus-home (PEGASUS_HOME at run time: links to bin/ and lib/, the configuration files
# cimserver writes, cimserver.passwd), $RC_RUN/pegasus-var-tmp bound over /var/tmp (the start
# file, lock and local socket of a development build are fixed there), the nss_wrapper account
# files $RC_RUN/pegasus-passwd and pegasus-group.
#
# Functions:
#   pg_init                  resolve PEGASUS_TARBALL (clear failure when absent)
#   pg_build                 build OpenPegasus once per REALCIMOM_DIR (a stamp file remembers
#                            the tarball): make -j RC_JOBS, then make repository on its own
#   pg_stage WORLD [-x CLASS]...
#                            the world's repository: the template, then with cimmofl the
#                            configuration classes in root/config (the qualifiers first), each
#                            provider directory's .mof in every namespace its .reg names, and the
#                            registration generated from each .reg (realcimom/reg-to-pegasus-mof)
#                            in root/PG_InterOp; -x leaves a configuration class out
#   pg_start WORLD [--auth] [--binding published|patched]
#                            cimserver on 127.0.0.1 on a free port (RC_KEEP_PORT=1: the last one),
#                            HTTP only, under nss_wrapper with the suite's test users as accounts,
#                            with basic authentication against cimserver.passwd or none; waits
#                            until it listens. Sets RC_PORT, RC_CIMSERVER_PID, RC_AUTH, RC_BINDING
#   pg_stop                  stop cimserver (TERM, then KILL) and every cimprovagt agent of this
#                            build, by pid
#   pg_agent_pids            the pids of the live cimprovagt agents of this build
#   pg_provider_pid LIBNAME  the pid of the agent that has lib<LIBNAME>.so loaded
#   pg_user_names            the accounts of the suite's users in OpenPegasus (one a line)

cimom_register pegasus
pegasus_NAME="OpenPegasus 2.14.4"
pegasus_DAEMON=cimserver
RC_CIMSERVER_PID=
RC_PG_VAR_TMP_BOUND=0

declare -gA pegasus_EXPECT=(
    [invalid_class]="CIM_ERR_INVALID_CLASS: {1}"
    [invalid_namespace]="CIM_ERR_INVALID_NAMESPACE: {1}"
    [listed_properties]="InstanceID;Name;NameSpace;Priority"
    # wbemcli prints the quotes of OpenPegasus's text escaped.
    [not_found_text]='CIM_ERR_NOT_FOUND: Tarvik_NameSpaceConfig.InstanceID=\"nosuch\"'
    [context_entries]="CMPIInvocationFlags:uint32;CMPIPrincipal:string;CMPIAcceptLanguage:string;CMPIInitNameSpace:string;CMPIRole:string"
    [principal_unauthenticated]=empty
    # Every provider module runs in a cimprovagt agent, whose syslog identity is its name.
    [log_ident]=cimprovagt
    # Accounts only (nss_wrapper's): no wildcard user.
    [users]=accounts
    [long_user_bytes]=256
    # PEGASUS_MAX_USER_NAME_LEN: longer names are refused at authentication.
    [max_user_name]=256
    # The agent serves requests from a pool of threads; a request read and not yet answered.
    [busy_sign]=io
    # The status text of an up-call whose answering provider process died.
    [upcall_lost_text]='CIM_ERR_FAILED: Lost connection with cimprovagt "{1}".'
    # A key the provider sets in a path that the class does not declare (the library's
    # CreationClassName of Tarvik_Chassis, whose staged class keys Tag only): kept in the path.
    [undeclared_keys]=kept
)
# OpenPegasus refuses a basic-authentication user name longer than this (PEGASUS_MAX_USER_NAME_LEN).
PG_MAX_USER_NAME=256

pg_init() {
    PEGASUS_TARBALL=${PEGASUS_TARBALL:-$RC_THIRD_PARTY/OpenPegasus-ead83a9.tar.gz}
    rc_need_file "$PEGASUS_TARBALL" PEGASUS_TARBALL
    PG_SRC=$RC_DIR/src/OpenPegasus
    PG_BUILD_HOME=$RC_PREFIX/pegasus
    PG_HOME=$RC_RUN/pegasus-home
    PG_NSS_WRAPPER=
    local lib
    for lib in /usr/lib/*/libnss_wrapper.so /usr/lib/libnss_wrapper.so; do
        [ -f "$lib" ] && PG_NSS_WRAPPER=$lib && break
    done
    [ -n "$PG_NSS_WRAPPER" ] || rc_die "libnss_wrapper.so is missing" "sudo bash .ci/install-deps (package libnss-wrapper)"
}

# The environment of a small CMPI build, for env(1), in PG_ENV; the tools find their libraries in
# HOME/lib. (An array, not a function, so that a process started in the background with it is
# the one whose pid $! gives.)
pg_env_for() {
    PG_ENV=(-u PEGASUS_HAS_SSL -u PEGASUS_PAM_AUTHENTICATION -u PEGASUS_DEBUG
        -u PEGASUS_ENABLE_PRIVILEGE_SEPARATION
        PEGASUS_ROOT="$PG_SRC/pegasus" PEGASUS_HOME="$1" PEGASUS_PLATFORM=LINUX_X86_64_GNU
        PEGASUS_ENABLE_CMPI_PROVIDER_MANAGER=true PEGASUS_SKIP_MOST_TEST_DIRS=true
        PEGASUS_ENABLE_SLP=false PEGASUS_ENABLE_PROTOCOL_WEB=false
        PEGASUS_ENABLE_PROTOCOL_WSMAN=false PEGASUS_ENABLE_CQL=false PEGASUS_ENABLE_FQL=false
        PEGASUS_REPOSITORY_MODE=BIN
        PATH="$PG_BUILD_HOME/bin:$PATH" LD_LIBRARY_PATH="$PG_BUILD_HOME/lib")
}

# Runs a command in that environment: HOME COMMAND...
pg_env() {
    local PG_ENV
    pg_env_for "$1"
    shift
    env "${PG_ENV[@]}" "$@"
}

pg_build() {
    local stamp=$RC_DIR/src/.pegasus-done sum
    sum=$(sha256sum "$PEGASUS_TARBALL" | sha256sum)
    if rc_stamped "$stamp" "$sum" && [ -x "$PG_BUILD_HOME/bin/cimserver" ] &&
        [ -d "$RC_DIR/src/pegasus-repository-template" ]; then
        return 0
    fi
    rc_log "building OpenPegasus 2.14.4 (make -j$RC_JOBS, then make repository)"
    local start=$SECONDS
    rm -rf "$PG_SRC" "$PG_BUILD_HOME" "$RC_DIR/src/pegasus-repository-template"
    tar -xzf "$PEGASUS_TARBALL" -C "$RC_DIR/src"
    [ -f "$PG_SRC/pegasus/Makefile" ] || rc_die "$PEGASUS_TARBALL has no OpenPegasus/pegasus/Makefile"
    mkdir -p "$PG_BUILD_HOME"
    # Two separate makes: make -j with both targets would run them in parallel.
    rc_logged pegasus-make pg_env "$PG_BUILD_HOME" make -C "$PG_SRC/pegasus" -j"$RC_JOBS"
    rc_logged pegasus-repository pg_env "$PG_BUILD_HOME" make -C "$PG_SRC/pegasus" repository
    [ -x "$PG_BUILD_HOME/bin/cimserver" ] && [ -x "$PG_BUILD_HOME/bin/cimprovagt" ] &&
        [ -d "$PG_BUILD_HOME/repository/root#PG_InterOp" ] ||
        rc_die "the OpenPegasus build made no cimserver, cimprovagt or repository (logs: $RC_LOGS/build/pegasus-*.log)"
    cp -a "$PG_BUILD_HOME/repository" "$RC_DIR/src/pegasus-repository-template"
    # The qualifier declarations, for the namespaces that the suite adds (root/config).
    local f
    for f in Core_Qualifiers.mof DMTF/qualifiers.mof DMTF/qualifiers_optional.mof; do
        install -D -m 644 "$PG_SRC/pegasus/Schemas/CIM241/$f" "$RC_PREFIX/share/pegasus/$f"
    done
    echo "$sum" >"$stamp"
    rc_log "OpenPegasus built in $((SECONDS - start)) s"
}

# ---- repositories

# cimmofl into the world's repository (cimserver must not run on it): WDIR NAMESPACE MOF LOGNAME
pg_mof() {
    rc_logged "$4" pg_env "$PG_BUILD_HOME" "$PG_BUILD_HOME/bin/cimmofl" -W -R "$1" -N repository \
        -M BIN -n "$2" "$3"
}

pg_stage() {
    local world=$1
    shift
    local wdir=$RC_DIR/worlds/pegasus/$world mof
    rm -rf "$wdir"
    mkdir -p "$wdir"
    cp -a "$RC_DIR/src/pegasus-repository-template" "$wdir/repository"
    mof=$(rc_world_config_mof "$wdir" "$@") || exit 2
    pg_mof "$wdir" root/config "$RC_PREFIX/share/pegasus/Core_Qualifiers.mof" "pg-stage-$world-qualifiers"
    pg_mof "$wdir" root/config "$mof" "pg-stage-$world-config"
    local dir reg cmof ns name
    while read -r dir; do
        cmof=$(rc_class_mof "$dir") || exit 2
        reg=$(rc_provider_reg "$dir") || exit 2
        name=$(basename "$dir")
        for ns in $(rc_reg_namespaces "$reg"); do
            pg_mof "$wdir" "$ns" "$cmof" "pg-stage-$world-$name-${ns//\//_}"
        done
        rc_logged "pg-registration-$name" sh -c '"$1" "$2" >"$3"' - \
            "$RC_REPO/realcimom/reg-to-pegasus-mof" "$reg" "$wdir/$name-registration.mof"
        pg_mof "$wdir" root/PG_InterOp "$wdir/$name-registration.mof" "pg-stage-$world-$name-registration"
    done < <(rc_stage_dirs)
}

# ---- users

# The suite's users as OpenPegasus accounts: every named user of realcimom/test-users, and, as the
# "*" entry cannot be an account, two hostile names of % sequences with the "*" entry's password
# (so that the authorization service gives them the "*" entry's level): one of PG_MAX_USER_NAME
# bytes, the longest that OpenPegasus lets through, and one a byte longer.
pg_users() {  # prints name<TAB>password
    local name guest=${RC_USER_PASSWORD['*']}
    for name in "${RC_USER_NAMES[@]}"; do
        printf '%s\t%s\n' "$name" "${RC_USER_PASSWORD[$name]}"
    done
    printf '%s\t%s\n' "$(rc_percent_name "$PG_MAX_USER_NAME")" "$guest" \
        "$(rc_percent_name $((PG_MAX_USER_NAME + 1)))" "$guest"
}

pg_user_names() { pg_users | cut -f 1; }

# nss_wrapper's account files (cimserver accepts only users that getpwnam_r knows) and
# cimserver.passwd (user:crypt(3) DES hash with a two-character salt), written while cimserver
# is stopped.
pg_write_users() {
    local uid=2000 name password salt
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$RC_RUN/pegasus-passwd"
    printf 'root:x:0:\ntarvik:x:2000:\n' >"$RC_RUN/pegasus-group"
    : >"$PG_HOME/cimserver.passwd"
    chmod 600 "$PG_HOME/cimserver.passwd"
    while IFS=$'\t' read -r name password; do
        uid=$((uid + 1))
        printf '%s:x:%d:2000:Tarvik test user:/nonexistent:/bin/false\n' "$name" "$uid" \
            >>"$RC_RUN/pegasus-passwd"
        salt=$(printf '%02d' $((uid % 64)) | tr 0-9 a-j)
        printf '%s:%s\n' "$name" "$(perl -e 'print crypt($ARGV[0], $ARGV[1])' "$password" "$salt")" \
            >>"$PG_HOME/cimserver.passwd"
    done < <(pg_users)
}

# ---- cimserver

# A development build keeps its start file, lock and local socket in /var/tmp: a private one,
# bound over /var/tmp in the suite's mount namespace, keeps them apart from any other cimserver.
pg_private_var_tmp() {
    [ "$RC_PG_VAR_TMP_BOUND" = 1 ] && return 0
    [ "${RC_IN_PRIVATE_NS:-}" = 1 ] || rc_die "OpenPegasus runs only inside the suite's private mount namespace" "run it through realcimom/run"
    mkdir -p "$RC_RUN/pegasus-var-tmp"
    mount --bind "$RC_RUN/pegasus-var-tmp" /var/tmp || rc_die "cannot bind $RC_RUN/pegasus-var-tmp over /var/tmp" "/var/tmp must exist as a directory"
    RC_PG_VAR_TMP_BOUND=1
}

# The environment of cimserver at run time, in PG_ENV (its agents inherit it): nss_wrapper's
# accounts besides the build's environment.
pg_run_env_for() {
    pg_env_for "$PG_HOME"
    PG_ENV+=(LD_PRELOAD="$PG_NSS_WRAPPER" NSS_WRAPPER_PASSWD="$RC_RUN/pegasus-passwd"
        NSS_WRAPPER_GROUP="$RC_RUN/pegasus-group")
}

pg_start() {
    local world=$1
    shift
    rc_start_options "$@"
    # One cimserver at a time: a start stops the one before.
    pg_stop
    local wdir=$RC_DIR/worlds/pegasus/$world
    [ -d "$wdir/repository" ] || rc_die "world $world is not staged for OpenPegasus"
    RC_WORLD=$world
    pg_private_var_tmp
    if [ -z "${RC_KEEP_PORT:-}" ] || [ -z "$RC_PORT" ]; then
        RC_PORT=$(rc_free_port)
    fi
    rm -rf "$PG_HOME"
    mkdir -p "$PG_HOME"
    ln -s "$PG_BUILD_HOME/bin" "$PG_HOME/bin"
    ln -s "$PG_BUILD_HOME/lib" "$PG_HOME/lib"
    # Its trace file (trace/cimserver.trc, empty unless tracing is asked for).
    mkdir -p "$PG_HOME/trace"
    pg_write_users
    local auth=false
    [ "$RC_AUTH" = 1 ] && auth=true
    rc_log "starting cimserver on 127.0.0.1:$RC_PORT (world $world, binding $RC_BINDING, auth $auth)"
    local PG_ENV log=${RC_CHECK_LOGS:-$RC_LOGS}/cimserver.log
    pg_run_env_for
    env "${PG_ENV[@]}" setsid "$PG_BUILD_HOME/bin/cimserver" daemon=false \
        enableHttpConnection=true httpPort="$RC_PORT" enableHttpsConnection=false \
        listenAddress=127.0.0.1 enableAuthentication="$auth" \
        providerDir="$RC_PREFIX/lib/cmpi-$RC_BINDING:$RC_PREFIX/lib" \
        repositoryDir="$wdir/repository" shutdownTimeout=10 \
        >>"$log" 2>&1 </dev/null &
    RC_CIMSERVER_PID=$!
    rc_await_listening cimserver "$RC_CIMSERVER_PID" "$log"
}

# The agents of this build: cimprovagt is not a child of cimserver (parent 1, a session of its
# own), so they are found by their executable, which is this build's alone.
pg_agent_pids() {
    local exe=${PG_BUILD_HOME:-}/bin/cimprovagt p
    [ -x "$exe" ] || return 0
    for p in /proc/[0-9]*; do
        [ "$p/exe" -ef "$exe" ] 2>/dev/null && echo "${p#/proc/}"
    done
    return 0
}

pg_provider_pid() {
    local pid
    for pid in $(pg_agent_pids); do
        if grep -q "/lib$1\.so" "/proc/$pid/maps" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# Stops cimserver (a graceful stop on TERM, bounded by shutdownTimeout) and then every agent.
pg_stop() {
    local agents pid i
    agents=$(pg_agent_pids)
    if [ -n "$RC_CIMSERVER_PID" ]; then
        kill -TERM "$RC_CIMSERVER_PID" 2>/dev/null || true
        for i in $(seq 1 150); do
            kill -0 "$RC_CIMSERVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$RC_CIMSERVER_PID" 2>/dev/null || true
        wait "$RC_CIMSERVER_PID" 2>/dev/null || true
        RC_CIMSERVER_PID=
    fi
    # The agents end when cimserver tells them to; what is left is killed.
    agents="$agents $(pg_agent_pids)"
    for i in $(seq 1 30); do
        [ -n "$(pg_agent_pids)" ] || break
        sleep 0.1
    done
    for pid in $agents $(pg_agent_pids); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    for i in $(seq 1 50); do
        [ -n "$(pg_agent_pids)" ] || return 0
        sleep 0.1
    done
    rc_log "cimprovagt agents outlived the stop: $(pg_agent_pids | tr '\n' ' ')"
}

# ---- the suite's CIMOM interface (realcimom/lib/cimom.sh)

pegasus_init() { pg_init; }
pegasus_build() { pg_build; }
pegasus_stage() { pg_stage "$@"; }
pegasus_start() { pg_start "$@"; }
pegasus_stop() { pg_stop; }
pegasus_provider_pid() { pg_provider_pid "$1"; }
pegasus_running() { [ -n "$RC_CIMSERVER_PID" ] && kill -0 "$RC_CIMSERVER_PID" 2>/dev/null; }
pegasus_daemon_pids() { [ -z "$RC_CIMSERVER_PID" ] || echo "$RC_CIMSERVER_PID"; }
