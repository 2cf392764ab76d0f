# Real network shares for the program tests and the share benchmark, sourced
# after lib.sh: sshfs against OpenSSH's server, and rclone's SMB backend
# against Samba, both on loopback in a network namespace of the test's own,
# where every packet is held back to make a round trip (the kernel has no
# netem: an iptables rule hands the packets to a netfilter queue, and
# packetdelay from tests/share lets each through late).
#
# The servers and the clients run in the namespace's network only
# (nsenter --net), not in a mount namespace of their own: the client's mount
# is seen by the program and by find outside, as a user's is. Everything
# they keep (keys, configuration, Samba's state) lives in $WORK.
#
# Every server, client, mount, packetdelay and the namespace end with the
# script, by their ids (lib.sh's cleanup), also on failure. What this
# machine lacks (root, /dev/fuse, a package, network namespaces, the
# netfilter queue) skips the test with the reason.

NETNS=""          # the namespace's name
NET_HOST=127.0.0.1
SSH_PORT=2222
SMB_PORT=4450
SMB_SHARE=fotos   # Samba's share: all of $WORK, read only
SERVER_PID=""     # the server's listening process
CLIENT_PID=""     # the client's process, which holds the mount
RTT_MS=""         # the round trip ping measured in the namespace

# in_netns CMD...: runs CMD in the namespace's network. Started in the
# background as `"${IN_NETNS[@]}" CMD &`, so that $! is CMD itself
# (nsenter runs it in its own place), not a subshell around it.
IN_NETNS=()
in_netns() { "${IN_NETNS[@]}" "$@"; }

# netshare_supported sshfs|smb: skips the test unless this machine can run
# the client, its server and the delay.
netshare_supported()
{
    [ "$(id -u)" -eq 0 ] || skip "network namespaces and netfilter queues need root"
    local why tool tools=(ip nsenter iptables ping)
    why=$(share_supported) || skip "${why#SKIP: }"
    case $1 in
    sshfs) tools+=(/usr/sbin/sshd ssh ssh-keygen sshfs) ;;
    smb) tools+=(smbd smbpasswd rclone) ;;
    *) fail "netshare_supported: unknown client '$1'" ;;
    esac
    for tool in "${tools[@]}"; do
        command -v "$tool" >/dev/null ||
            skip "$tool is missing (scripts/setup.sh test installs openssh-server, sshfs, samba, rclone, iproute2, iptables, iputils-ping)"
    done
    [ -x "${LUMAROLL_PACKETDELAY:-}" ] ||
        skip "packetdelay is not built (libnetfilter-queue-dev was missing when the build was configured)"
}

# start_netns RTT_US: a namespace with loopback only, whose round trips take
# RTT_US microseconds (set_round_trip).
start_netns()
{
    NETNS=lumaroll-$$-$RANDOM
    ip netns add "$NETNS" 2>"$WORK/netns.log" || skip "cannot make a network namespace: $(cat "$WORK/netns.log")"
    _netns+=("$NETNS")
    IN_NETNS=(nsenter --net="/run/netns/$NETNS")
    ip -n "$NETNS" link set lo up || fail "cannot bring up loopback in $NETNS"
    set_round_trip "$1"
}

# set_round_trip RTT_US: from now on a round trip in the namespace takes
# RTT_US microseconds: each packet is held half of it, less half of what
# the queue itself adds (on loopback a packet leaves once, so a round trip
# passes the queue twice). RTT_MS is what ping then measures there.
# Connections open meanwhile may lose a packet and send it again.
set_round_trip()
{
    local rtt_us=$1 hold=0 base=""
    if [ "$rtt_us" -gt 0 ]; then
        _hold_packets 0
        _ping
        base=$(cut -d/ -f1 <<<"$RTT_LINE")
        hold=$(awk -v r="$rtt_us" -v b="$base" 'BEGIN { h = (r - b * 1000) / 2; printf "%d", (h > 0 ? h : 0) }')
        _hold_packets "$hold"
    else
        _hold_packets ""
    fi
    _ping
    note "namespace $NETNS: round trip $RTT_MS ms (ping, 10 times: min/mean/max/mdev $RTT_LINE ms; asked for $(awk -v u="$rtt_us" 'BEGIN { print u / 1000 }') ms${base:+, the queue alone $base ms: each packet held $hold us})"
}

# _hold_packets US: each packet in the namespace goes through packetdelay,
# held US microseconds; none with US empty.
PACKETDELAY_PID=""
_hold_packets()
{
    if [ -n "$PACKETDELAY_PID" ]; then
        # The rule first, so that no packet goes to a queue nobody reads.
        in_netns iptables -D OUTPUT -o lo -j NFQUEUE --queue-num 0 || fail "cannot remove the queue's rule"
        stop_pid "$PACKETDELAY_PID"
        PACKETDELAY_PID=""
    fi
    [ -n "$1" ] || return 0
    # Listening before the rule sends it anything.
    "${IN_NETNS[@]}" "$LUMAROLL_PACKETDELAY" --queue 0 --delay-us "$1" >"$WORK/packetdelay.log" 2>&1 &
    PACKETDELAY_PID=$!
    _started+=("$PACKETDELAY_PID")
    local t0=$SECONDS
    until grep -q '^ready$' "$WORK/packetdelay.log"; do
        kill -0 "$PACKETDELAY_PID" 2>/dev/null ||
            skip "no netfilter queue here (nfnetlink_queue): $(cat "$WORK/packetdelay.log")"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "packetdelay not ready within ${DEADLINE}s"
        sleep "$POLL"
    done
    in_netns iptables -A OUTPUT -o lo -j NFQUEUE --queue-num 0 2>"$WORK/iptables.log" ||
        skip "iptables has no NFQUEUE target here: $(cat "$WORK/iptables.log")"
}

# _ping: ten pings in the namespace; RTT_LINE is their "min/mean/max/mdev"
# in ms, RTT_MS the mean.
_ping()
{
    in_netns ping -n -q -c 10 -i 0.02 "$NET_HOST" >"$WORK/ping.log" 2>&1
    # A reply later than the next request adds ", pipe N" to the line.
    RTT_LINE=$(sed -n 's|^rtt [^=]*= \([^ ]*\) ms.*|\1|p' "$WORK/ping.log")
    [ -n "$RTT_LINE" ] || fail "no ping answered in $NETNS: $(cat "$WORK/ping.log" "$WORK/packetdelay.log" 2>/dev/null)"
    RTT_MS=$(cut -d/ -f2 <<<"$RTT_LINE")
}

# _serve WHAT PORT CMD...: starts a server in the namespace, and returns once
# it takes connections on PORT.
_serve()
{
    local what=$1 port=$2 log=$WORK/$1.log
    shift 2
    "${IN_NETNS[@]}" "$@" >"$log" 2>&1 &
    SERVER_PID=$!
    _started+=("$SERVER_PID")
    _trees+=("$SERVER_PID")
    local t0=$SECONDS
    until in_netns bash -c "exec 3<>/dev/tcp/$NET_HOST/$port" 2>/dev/null; do
        kill -0 "$SERVER_PID" 2>/dev/null || fail "$what ended at its start: $(tail -20 "$log")"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "$what not listening within ${DEADLINE}s"
        sleep "$POLL"
    done
}

# start_sshd: OpenSSH's server on $SSH_PORT with a host key of its own,
# letting in root with a key of the test's own.
start_sshd()
{
    local d=$WORK/ssh
    mkdir -p "$d" && chmod 700 "$d" || fail "mkdir $d"
    ssh-keygen -q -t ed25519 -N '' -f "$d/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$d/client_key" ||
        fail "ssh-keygen"
    cp "$d/client_key.pub" "$d/authorized_keys"
    echo "[$NET_HOST]:$SSH_PORT $(cut -d' ' -f1,2 "$d/host_key.pub")" >"$d/known_hosts"
    cat >"$d/sshd_config" <<EOF
Port $SSH_PORT
ListenAddress $NET_HOST
HostKey $d/host_key
PidFile none
AuthorizedKeysFile $d/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
    # The one thing outside $WORK: the server insists on its empty
    # privilege separation folder, which the package's service makes.
    [ -d /run/sshd ] || mkdir -p -m 755 /run/sshd || fail "mkdir /run/sshd"
    # By its full path: the server starts itself again for each connection.
    _serve sshd "$SSH_PORT" /usr/sbin/sshd -D -e -f "$d/sshd_config"
}

# mount_sshfs PATH MOUNTPOINT [OPTION...]: the server's PATH mounted with
# sshfs, as a user mounts it (its defaults, a key, the options given, e.g.
# -o reconnect); returns once the mount is up.
mount_sshfs()
{
    local d=$WORK/ssh path=$1 mnt=$2
    shift 2
    _client "$mnt" sshfs -f -F /dev/null -p "$SSH_PORT" "$@" \
        -o IdentityFile="$d/client_key",IdentitiesOnly=yes,UserKnownHostsFile="$d/known_hosts" \
        -o GlobalKnownHostsFile=/dev/null,StrictHostKeyChecking=yes,BatchMode=yes \
        "root@$NET_HOST:$path" "$mnt"
}

# start_smbd: Samba's server on $SMB_PORT sharing $WORK read only as
# $SMB_SHARE, to root with a password; its configuration and state in $WORK.
start_smbd()
{
    local d=$WORK/samba
    mkdir -p "$d"/{lock,state,cache,private,pid,ncalrpc,log} || fail "mkdir $d"
    cat >"$d/smb.conf" <<EOF
[global]
server role = standalone server
interfaces = $NET_HOST
bind interfaces only = yes
smb ports = $SMB_PORT
disable netbios = yes
server min protocol = SMB2
lock directory = $d/lock
state directory = $d/state
cache directory = $d/cache
private dir = $d/private
pid directory = $d/pid
ncalrpc dir = $d/ncalrpc
log file = $d/log/%m.log
passdb backend = tdbsam:$d/private/passdb.tdb
load printers = no
printcap name = /dev/null
disable spoolss = yes

[$SMB_SHARE]
path = $WORK
read only = yes
EOF
    printf 'lumaroll\nlumaroll\n' | smbpasswd -c "$d/smb.conf" -s -a root >"$WORK/smbpasswd.log" 2>&1 ||
        fail "smbpasswd: $(cat "$WORK/smbpasswd.log")"
    _serve smbd "$SMB_PORT" smbd --foreground --debug-stdout -s "$d/smb.conf"
}

# mount_smb PATH MOUNTPOINT: PATH (inside $WORK) mounted with rclone's SMB
# backend from a remote given on the command line, no configuration file;
# the files get an execute bit (--file-perms 0755), else the program on the
# share cannot be started. Returns once the mount is up.
mount_smb()
{
    local rel=${1#"$WORK"}
    _client "$2" env HOME="$WORK/rclone-home" rclone mount ":smb:$SMB_SHARE$rel" "$2" \
        --config /dev/null --cache-dir "$WORK/rclone-cache" \
        --smb-host "$NET_HOST" --smb-port "$SMB_PORT" --smb-user root --smb-pass "$(rclone obscure lumaroll)" \
        --file-perms 0755
}

# _client MOUNTPOINT CMD...: starts a client in the namespace that mounts at
# MOUNTPOINT and stays in the foreground; returns once the mount is up.
_client()
{
    local mnt=$1 log=$WORK/client.$(basename "$1").log
    shift
    mkdir -p "$mnt" || fail "mkdir $mnt"
    "${IN_NETNS[@]}" "$@" >"$log" 2>&1 &
    CLIENT_PID=$!
    _started+=("$CLIENT_PID")
    _trees+=("$CLIENT_PID")
    _mounts+=("$mnt")
    local t0=$SECONDS
    until mountpoint -q "$mnt"; do
        kill -0 "$CLIENT_PID" 2>/dev/null || fail "$1 ended before mounting $mnt: $(tail -20 "$log")"
        [ $((SECONDS - t0)) -lt "$DEADLINE" ] || fail "$mnt not mounted within ${DEADLINE}s: $(tail -20 "$log")"
        sleep "$POLL"
    done
}

# unmount_client MOUNTPOINT: unmounts and waits for the client to end. A
# mount still in use is detached, and the client is ended: a lazy unmount
# alone leaves it, and a request it holds, as they are.
unmount_client()
{
    fusermount3 -u "$1" 2>/dev/null || { fusermount3 -u -z "$1" && kill "$CLIENT_PID"; }
    local pid
    for pid in "$CLIENT_PID" $(_descendants "$CLIENT_PID"); do await_pid "$pid"; done
}

# signal_server SIGNAL: sends SIGNAL to the server and every process it
# started (the connection's own server processes): STOP freezes the share,
# CONT thaws it, KILL ends it at once.
signal_server()
{
    local pid pids
    pids=$(echo "$SERVER_PID"; _descendants "$SERVER_PID")
    for pid in $pids; do kill -"$1" "$pid" 2>/dev/null; done
}
