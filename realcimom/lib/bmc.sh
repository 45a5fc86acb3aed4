# Simulated BMCs for the suite: OpenIPMI's ipmi_sim on 127.0.0.1, inside the suite's namespaces,
# with an SDR compiled by sdrcomp from sources of examples/bmc/ and the sensors of
# examples/bmc/server.emu. Each BMC is tracked (rc_track_pid), so that nothing is left running on
# any way out. Sourced after harness.sh.
#
#   bmc_init                      the tools (ipmi_sim, sdrcomp); fails naming the package
#   bmc_start NAME [SOURCE...]    compile the SDR from SOURCE... (default server.sdrs) and start
#                                 it; the first start of NAME picks its ports and password, a later
#                                 one keeps them (a restart is the same BMC) until bmc_forget
#                                 NAME. Returns once its
#                                 console prompts: ipmi_sim runs its emulation file first, so
#                                 the sensors are set and the LAN port is open
#   bmc_stop NAME                 SIGKILL and wait (its state directory stays)
#   bmc_console NAME COMMAND      one emulation command (ipmi_sim_cmd(5)) on its console; fails
#                                 when the simulator refuses it
#   bmc_host NAME                 "127.0.0.1:PORT"
#   bmc_write_config FILE NAME[=PASSWORD]...
#                                 the example IPMI provider's configuration (0600): the BMCs in
#                                 this order (nodes 0, 1, ...), each with its own password or the
#                                 one given
#
# State (passwords, lan.conf, SDR, SEL) in $RC_RUN/bmc/NAME (0700); what a BMC prints and what
# sdrcomp said in BMC_LOG_DIR (default the phase's log directory) as bmc-NAME.log.

BMC_SOURCES=${BMC_SOURCES:-$RC_REPO/examples/bmc}
BMC_USER=tarvikbmc
BMC_SESSION_TIMEOUT_MS=${BMC_SESSION_TIMEOUT_MS:-2000}
declare -gA BMC_PID=() BMC_PORT=() BMC_CONSOLE=() BMC_PASSWORD=() BMC_ADD_TIME=()

bmc_init() {
    local tool
    for tool in ipmi_sim sdrcomp; do
        command -v "$tool" >/dev/null || rc_die "$tool is missing" "sudo bash .ci/install-deps (package openipmi)"
    done
}

bmc_dir() { echo "$RC_RUN/bmc/$1"; }
bmc_log() { echo "${BMC_LOG_DIR:-${RC_PHASE_DIR:-$RC_LOGS}}/bmc-$1.log"; }
bmc_host() { echo "127.0.0.1:${BMC_PORT[$1]}"; }

# Two free loopback ports, "UDP TCP", below the kernel's ephemeral range
# (net.ipv4.ip_local_port_range): a BMC keeps its ports across restarts, and a port of that range
# could be handed to any client's socket (FreeIPMI's own, on this machine) while the BMC is
# stopped, so that it could not bind again.
bmc_free_ports() {
    python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
def free(kind, port):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()
ports = list(range(10000, low))
random.shuffle(ports)
udp = next(p for p in ports if free(socket.SOCK_DGRAM, p))
tcp = next(p for p in ports if p != udp and free(socket.SOCK_STREAM, p))
print(udp, tcp)
PY
}

# The simulator's LAN configuration (ipmi_lan(5)): one LAN channel on loopback, user 2 with the
# BMC's password at administrator level, the console on loopback.
bmc_lan_conf() {
    cat <<EOF
name "$1"
set_working_mc 0x20
startlan 1
  addr 127.0.0.1 ${BMC_PORT[$1]}
  priv_limit admin
  allowed_auths_callback md5
  allowed_auths_user md5
  allowed_auths_operator md5
  allowed_auths_admin md5
  guid a123456789abcdefa123456789abcdef
endlan
console 127.0.0.1 ${BMC_CONSOLE[$1]}
user 2 true "$BMC_USER" "${BMC_PASSWORD[$1]}" admin 10 md5
EOF
}

# Compiles the SDR of NAME from SOURCE... into its state directory. The repository's addition
# time is kept in seconds: a second compilation within the same second would look unchanged to
# FreeIPMI's cache, so each one is dated at least a second after the one before.
bmc_compile() {
    local name=$1 dir state src stamp
    shift
    dir=$(bmc_dir "$name")
    state=$dir/state/ipmi_sim/$name
    mkdir -p "$state" && chmod 700 "$dir" "$dir/state"
    : >"$dir/server.sdrs"
    for src in "$@"; do
        [ -f "$BMC_SOURCES/$src" ] || rc_die "no SDR source $BMC_SOURCES/$src"
        cat "$BMC_SOURCES/$src" >>"$dir/server.sdrs"
        echo >>"$dir/server.sdrs"
    done
    if ! sdrcomp -8 -o "$state/sdr.20.main" "$dir/server.sdrs" >>"$(bmc_log "$name")" 2>&1; then
        rc_die "sdrcomp failed on $* (its output: $(bmc_log "$name"))"
    fi
    stamp=$(sed -n '1s/^last_add_time:i:\([0-9]*\)$/\1/p' "$state/sdr.20.main")
    [ -n "$stamp" ] || rc_die "sdrcomp wrote no last_add_time in $state/sdr.20.main"
    local last=${BMC_ADD_TIME[$name]:-0}
    [ "$stamp" -gt "$last" ] || stamp=$((last + 1))
    BMC_ADD_TIME[$name]=$stamp
    sed -i "1s/.*/last_add_time:i:$stamp/" "$state/sdr.20.main"
}

bmc_start() {
    local name=$1 dir pid
    shift
    [ $# -gt 0 ] || set -- server.sdrs
    bmc_stop "$name"
    dir=$(bmc_dir "$name")
    mkdir -p "$dir" && chmod 700 "$dir"
    if [ -z "${BMC_PORT[$name]:-}" ]; then
        read -r "BMC_PORT[$name]" "BMC_CONSOLE[$name]" < <(bmc_free_ports)
        [ -n "${BMC_CONSOLE[$name]:-}" ] || rc_die "no free loopback port for BMC $name below the ephemeral range"
        # A fresh password per run: the checks look for its text where it must never be.
        BMC_PASSWORD[$name]=Bmc-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    fi
    (umask 077 && bmc_lan_conf "$name" >"$dir/lan.conf")
    bmc_compile "$name" "$@"
    ipmi_sim -c "$dir/lan.conf" -f "$BMC_SOURCES/server.emu" -s "$dir/state" -n \
        </dev/null >>"$(bmc_log "$name")" 2>&1 &
    pid=$!
    BMC_PID[$name]=$pid
    rc_track_pid "$pid"
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || rc_die "ipmi_sim $name ended at start (its output: $(bmc_log "$name"))"
        bmc_console "$name" "" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    rc_die "ipmi_sim $name did not open its console within 10 s (its output: $(bmc_log "$name"))"
}

bmc_stop() {
    local pid=${BMC_PID[$1]:-}
    [ -n "$pid" ] || return 0
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true  # its status is that of the SIGKILL
    rc_untrack_pid "$pid"
    BMC_PID[$1]=
}

# A later start of NAME picks new ports and a new password.
bmc_forget() {
    bmc_stop "$1"
    unset "BMC_PORT[$1]" "BMC_CONSOLE[$1]" "BMC_PASSWORD[$1]"
}

bmc_stop_all() {
    local name
    for name in "${!BMC_PID[@]}"; do
        bmc_stop "$name"
    done
}
rc_on_cleanup bmc_stop_all

# The console takes one connection at a time: connect, wait for the prompt, send the command,
# wait for the next prompt (5 s at most each). "**" in the answer is the simulator's refusal.
bmc_console() {
    python3 - "${BMC_CONSOLE[$1]}" "$2" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
s.settimeout(5)
def prompt():
    seen = b""
    while not seen.endswith(b"> "):
        b = s.recv(512)
        if not b:
            sys.exit("console closed: " + seen.decode(errors="replace"))
        seen += b
    return seen.decode(errors="replace")
prompt()
if sys.argv[2]:
    s.sendall(sys.argv[2].encode() + b"\r")
    answer = prompt()
    if "**" in answer:
        sys.exit("refused: " + answer)
    print(answer)
PY
}

bmc_write_config() {
    local file=$1 entry name password
    shift
    (
        umask 077
        {
            echo "sdr_cache_dir = $(dirname "$file")/sdr-cache"
            for entry in "$@"; do
                name=${entry%%=*}
                password=${BMC_PASSWORD[$name]}
                [[ $entry != *=* ]] || password=${entry#*=}
                printf '[%s]\nhost = %s\nuser = %s\npassword = %s\nprivilege = admin\n' \
                    "$name" "$(bmc_host "$name")" "$BMC_USER" "$password"
                printf 'workaround = opensesspriv\nsession_timeout_ms = %s\nretransmission_timeout_ms = %s\n' \
                    "$BMC_SESSION_TIMEOUT_MS" $((BMC_SESSION_TIMEOUT_MS / 5))
            done
        } >"$file.new"
    )
    mv "$file.new" "$file"
}
