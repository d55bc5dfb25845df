# Shared by scripts/run-client.sh: the demo's runtime folder, its record of what it
# started, the demo nodes and the clean-up. Sourced, not run.
#
# Everything the demo makes is written down in $DEMO_RUN/state as it is made:
#   pid <pid> <start time> <label>   a process (killed only while the pid still has that start time)
#   netns <name>                     the nodes' namespace (removing it removes the veth pair)
#   tunneldir <folder> <socket>      the tunnel service's socket folder, made by this run
#   owner <pid> <start time>         the run-client.sh that made all this
# so a run after a kill -9 of an earlier one removes what that one left.

DEMO_RUN=/run/orbelan-demo
DEMO_STATE=$DEMO_RUN/state
DEMO_NS=orbdemo-nodes
DEMO_LINK_HOST=orbdemo0
DEMO_LINK_NODE=orbdemo1
DEMO_HOST_IP=172.30.213.1
DEMO_NODE_IP=172.30.213.2
DEMO_WG_IF=orbdemo-wg
DEMO_WG_PORT=51820
DEMO_WG_SERVICE_IP=10.213.0.1
DEMO_WG_CLIENT_IP=10.213.0.2
DEMO_WG_CIDR=10.213.0.0/24
DEMO_SSH_TUN=orbdemo-ssh
DEMO_SSH_PORT=2222
DEMO_SSH_SERVICE_IP=10.214.0.1
DEMO_SSH_CLIENT_IP=10.214.0.2
DEMO_SSH_CIDR=10.214.0.0/24
DEMO_PROBE_PORT=51999
DEMO_PAGE_PORT=8080
# Below the ephemeral range, so no outgoing connection can hold it.
DEMO_MANAGER_PORT=${ORBELAN_DEMO_MANAGER_PORT:-17926}
DEMO_PYTHON=/usr/bin/python3

demo_say() { echo "run-client: $*"; }
demo_fail() {
  echo "run-client: $*" >&2
  exit 1
}

# Field 22 of /proc/PID/stat: the start time in clock ticks since boot.
demo_start_time() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  # After the command's closing parenthesis the state is field 3.
  set -- $stat
  echo "${20}"
}

demo_record_pid() {
  local started
  started=$(demo_start_time "$1") || return 0
  echo "pid $1 $started $2" >>"$DEMO_STATE"
}

demo_make_run_folder() {
  mkdir -p "$DEMO_RUN"
  chmod 0700 "$DEMO_RUN"
  : >>"$DEMO_STATE"
}

# Stops a recorded process: SIGTERM, up to `wait` tenths of a second, then SIGKILL.
# Sets DEMO_STOPPED to "ended", "killed" or "gone" (the pid is no longer the
# recorded process).
demo_stop_pid() {
  local pid=$1 started=$2 wait=${3:-50} now
  DEMO_STOPPED=gone
  # Only a real pid: 0 or a negative number would signal a whole process group.
  [[ $pid =~ ^[1-9][0-9]*$ ]] || return 0
  now=$(demo_start_time "$pid") || return 0
  [ "$now" = "$started" ] || return 0  # the pid belongs to another process now
  # bash would report a child of this shell that a signal ended ("Killed").
  disown "$pid" 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || return 0
  DEMO_STOPPED=ended
  # By the clock: on a loaded machine each look at /proc takes a while itself.
  local end=$((${EPOCHREALTIME/./} + wait * 100000))
  while [ "${EPOCHREALTIME/./}" -lt "$end" ]; do
    now=$(demo_start_time "$pid") || return 0
    [ "$now" = "$started" ] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  DEMO_STOPPED=killed
}

# The pid of the run that owns the state file while it still runs.
demo_running_owner() {
  local kind pid started
  [ -f "$DEMO_STATE" ] || return 1
  read -r kind pid started < <(grep -m1 '^owner ' "$DEMO_STATE") || return 1
  [ -n "$pid" ] && [ "$(demo_start_time "$pid")" = "$started" ] && echo "$pid"
}

# Removes everything the state file names, newest first, then the folder, and says
# what it did: `demo_cleanup leftover` for what an earlier, killed run left, plain
# `demo_cleanup` at the end of this run (where only the unusual is told).
demo_cleanup() {
  local why=${1:-}
  [ -f "$DEMO_STATE" ] || { rm -rf "$DEMO_RUN"; return 0; }
  local lines line kind a b label owner="" done=() forced=()
  mapfile -t lines < <(tac "$DEMO_STATE")
  for line in "${lines[@]}"; do
    read -r kind a b label <<<"$line"
    case $kind in
      owner) owner=$a ;;
      # The client first, so that the tunnel service sees it go and takes the tunnel down.
      pid)
        demo_stop_pid "$a" "$b" 100
        case $DEMO_STOPPED in
          ended) done+=("stopped the $label (pid $a)") ;;
          killed) forced+=("the $label (pid $a) did not end within 10 s of SIGTERM: killed it") ;;
        esac
        ;;
      netns)
        if ip netns list 2>/dev/null | grep -qw "^$a"; then
          # Whatever runs in the demo's own namespace is the demo's.
          for pid in $(ip netns pids "$a" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
          for _ in $(seq 20); do
            [ -z "$(ip netns pids "$a" 2>/dev/null)" ] && break
            sleep 0.1
          done
          for pid in $(ip netns pids "$a" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
          ip netns del "$a" 2>/dev/null || true
          done+=("removed the namespace $a with the demo nodes")
        fi
        ;;
      tunneldir)
        # Only once no service listens there any more: its lock file, then the folder.
        if [ ! -e "$a/$b" ]; then
          rm -f "$a/$b.lock"
          rmdir "$a" 2>/dev/null && done+=("removed the folder $a")
        fi
        ;;
    esac
  done
  # wireguard-go leaves its control socket behind when it is killed.
  rm -f "/var/run/wireguard/$DEMO_WG_IF.sock"
  rm -rf "$DEMO_RUN"
  local item
  if [ "$why" = leftover ]; then
    demo_say "an earlier run${owner:+ (pid $owner)} was killed before it could clean up; removed what it left:"
    for item in "${done[@]}" "${forced[@]}"; do demo_say "  $item"; done
    [ ${#done[@]} -gt 0 ] || [ ${#forced[@]} -gt 0 ] || demo_say "  its run folder $DEMO_RUN"
  else
    for item in "${forced[@]}"; do demo_say "$item"; done
    [ ${#done[@]} -eq 0 ] || demo_say "cleaned up: $(IFS=';'; echo "${done[*]}" | sed 's/;/; /g')"
  fi
}

# Refuses when an address of the demo's prefixes is already routed on this machine.
demo_check_prefixes_free() {
  local prefix
  for prefix in 172.30.213.0/30 10.213.0.0/16 10.214.0.0/16; do
    if [ -n "$(ip -4 route show to match "${prefix%/*}" | grep -v '^default')" ] ||
      [ -n "$(ip -4 route show root "$prefix")" ]; then
      demo_fail "the demo's addresses $prefix are already routed on this machine; not starting the demo"
    fi
  done
}

# The nodes: a namespace joined by veth, a wireguard-go node and the SSH test node,
# each with a page on its tunnel address, and the UDP echo for probes.
demo_nodes_up() {
  local top=$1 node_script=$1/tests/tunnel_service/engines/ssh/test_node/service_node.py
  ip netns add "$DEMO_NS" || demo_fail "cannot create the namespace $DEMO_NS"
  echo "netns $DEMO_NS" >>"$DEMO_STATE"
  ip link add "$DEMO_LINK_HOST" type veth peer name "$DEMO_LINK_NODE" netns "$DEMO_NS" ||
    demo_fail "cannot create the veth pair $DEMO_LINK_HOST"
  ip addr add "$DEMO_HOST_IP/30" dev "$DEMO_LINK_HOST"
  ip link set "$DEMO_LINK_HOST" up
  local nsx="ip netns exec $DEMO_NS"
  $nsx ip addr add "$DEMO_NODE_IP/30" dev "$DEMO_LINK_NODE"
  $nsx ip link set "$DEMO_LINK_NODE" up
  $nsx ip link set lo up

  # WireGuard node: its key is made here and never leaves the run folder.
  (umask 077; wg genkey >"$DEMO_RUN/wg-node.key")
  local wg_public
  wg_public=$(wg pubkey <"$DEMO_RUN/wg-node.key")
  $nsx wireguard-go -f "$DEMO_WG_IF" >"$DEMO_RUN/wireguard-go.log" 2>&1 &
  disown
  for _ in $(seq 50); do
    $nsx ip link show "$DEMO_WG_IF" >/dev/null 2>&1 && break
    sleep 0.1
  done
  $nsx wg set "$DEMO_WG_IF" listen-port "$DEMO_WG_PORT" private-key "$DEMO_RUN/wg-node.key" ||
    demo_fail "the WireGuard node did not start (see $DEMO_RUN/wireguard-go.log)"
  $nsx ip addr add "$DEMO_WG_SERVICE_IP/24" dev "$DEMO_WG_IF"
  $nsx ip link set "$DEMO_WG_IF" up

  # SSH node: lets in the key the demo manager writes at each connect.
  : >"$DEMO_RUN/ssh-client-key"
  $nsx "$DEMO_PYTHON" "$node_script" --listen "$DEMO_NODE_IP" --port "$DEMO_SSH_PORT" \
    --client-key-file "$DEMO_RUN/ssh-client-key" --tun "$DEMO_SSH_TUN" \
    --tun-address "$DEMO_SSH_SERVICE_IP/24" --log "$DEMO_RUN/ssh-node.log" >"$DEMO_RUN/ssh-node.out" 2>&1 &
  disown
  local ready=""
  for _ in $(seq 100); do
    ready=$(grep -m1 '^ready port=' "$DEMO_RUN/ssh-node.out" 2>/dev/null || true)
    [ -n "$ready" ] && break
    sleep 0.1
  done
  [ -n "$ready" ] || demo_fail "the SSH node did not start: $(cat "$DEMO_RUN/ssh-node.out")"
  local host_key=${ready#*hostkey=}

  # The pages and the probe echo.
  local name label ip
  for name in wireguard ssh; do
    mkdir -p "$DEMO_RUN/page-$name"
    if [ "$name" = wireguard ]; then
      label=WireGuard ip=$DEMO_WG_SERVICE_IP
    else
      label=SSH ip=$DEMO_SSH_SERVICE_IP
    fi
    echo "Orbelan demo: served by the $label node at $ip" >"$DEMO_RUN/page-$name/index.html"
    $nsx "$DEMO_PYTHON" -m http.server "$DEMO_PAGE_PORT" --bind "$ip" --directory "$DEMO_RUN/page-$name" \
      >"$DEMO_RUN/page-$name.log" 2>&1 &
    disown
  done
  $nsx "$DEMO_PYTHON" "$top/scripts/demo/udp_echo.py" "$DEMO_PROBE_PORT" >/dev/null 2>&1 &
  disown

  cat >"$DEMO_RUN/nodes" <<NODES
namespace=$DEMO_NS
node_ip=$DEMO_NODE_IP
probe_port=$DEMO_PROBE_PORT
wg_interface=$DEMO_WG_IF
wg_public_key=$wg_public
wg_port=$DEMO_WG_PORT
wg_service_ip=$DEMO_WG_SERVICE_IP
wg_client_ip=$DEMO_WG_CLIENT_IP
wg_cidr=$DEMO_WG_CIDR
ssh_host_key=$host_key
ssh_port=$DEMO_SSH_PORT
ssh_service_ip=$DEMO_SSH_SERVICE_IP
ssh_client_ip=$DEMO_SSH_CLIENT_IP
ssh_cidr=$DEMO_SSH_CIDR
ssh_client_key_file=$DEMO_RUN/ssh-client-key
NODES

  # The pages answer once their servers listen.
  for ip in "$DEMO_WG_SERVICE_IP" "$DEMO_SSH_SERVICE_IP"; do
    for _ in $(seq 50); do
      $nsx "$DEMO_PYTHON" -c "import socket; socket.create_connection(('$ip', $DEMO_PAGE_PORT), 1)" 2>/dev/null && break
      sleep 0.1
    done
  done
}

# The demo account of this run, from the file the demo manager writes ("key=value").
declare -A DEMO_ACCOUNT=()
demo_read_account() {
  local key value
  while IFS='=' read -r key value; do
    [ -n "$key" ] && DEMO_ACCOUNT[$key]=$value
  done <"$1"
  for key in email code password username phone totp_secret invite_link; do
    [ -n "${DEMO_ACCOUNT[$key]:-}" ] || demo_fail "the demo manager's account file $1 has no $key"
  done
}

# Copies the run's logs (its own programs' and the client's own log files, never the
# account file or keys) into `dest`, a new folder, before the run folder goes.
demo_keep_logs() {
  local dest=$1 log
  mkdir -m 0700 -p -- "$dest" || return 0
  for log in "$DEMO_RUN"/*.log "$DEMO_RUN"/ssh-node.out; do
    [ -f "$log" ] && [ ! -L "$log" ] && cp -- "$log" "$dest/"
  done
  if [ -d "$DEMO_RUN/client-home/data/orbelan/logs" ]; then
    cp -r --no-dereference -- "$DEMO_RUN/client-home/data/orbelan/logs" "$dest/client-logs"
  fi
  return 0
}
