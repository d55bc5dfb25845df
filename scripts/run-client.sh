#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client. `--help` says how to use it.
#
# With --manager the client uses that manager (the address the manager-address screen
# keeps). Without it, on a machine where no manager was ever chosen, it starts the
# demo: a manager on 127.0.0.1 and two nodes (WireGuard and SSH) in the network
# namespace orbdemo-nodes, all removed at exit; it prints the demo account's sign-in
# data and an invitation link, with a command that hands the link to the running
# client as a second start of orbelan does. The tunnel service is started when none
# runs and stopped at exit when started here. --headless drives the main road under
# Xvfb (scripts/demo/drive_headless.py); a failed run keeps its logs beside the
# screenshots.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/demo/demo-lib.sh"

usage() {
  cat <<'USAGE'
Usage: scripts/run-client.sh [--manager HOST:PORT] [--headless] [--tour] [--rounds N] [--shots DIR] [--no-build]

Installs the Debian packages that are missing, builds, and starts the Orbelan client
(and the tunnel service when none runs). Run it as root.

Without --manager, on a machine where no manager was ever chosen, it starts a local
demo: a manager on 127.0.0.1:17926 and two nodes (WireGuard and SSH) in the network
namespace orbdemo-nodes. It prints how to sign in (an e-mail code, a password, an
authenticator secret and an invitation link, all made for the run). Everything the demo
makes is removed when the script ends, also after Ctrl-C.

Options:
  --manager HOST:PORT  use this manager instead of the demo (kept as the manager chosen)
  --headless           run the client under Xvfb and drive the main road through its
                       window, one line and one screenshot per step (automatic when
                       there is no display); exits 0 only when every step worked
  --tour               with --headless (implied): walk every screen of the demo account
                       instead, in English, in Chinese and by keyboard alone (the
                       main road, the privacy dialog, Account & security, More
                       settings, the feedback form), checking each screen for
                       untranslated texts, cut or overlapping controls, focus without
                       its ring, keys that do nothing, focus not given back and Tab
                       order against what is seen
  --rounds N           with --headless: connect N times to each node and print the
                       time from the connect click to the first page fetched
  --shots DIR          with --headless: the folder for the screenshots, made by the
                       run (it must not exist yet); default /tmp/orbelan-demo-shots-*
  --no-build           use what ORBELAN_BUILD_DIR (default build/) holds; build nothing
  -h, --help           print this text

Environment: ORBELAN_BUILD_DIR (build folder), ORBELAN_CMAKE_ARGS (extra CMake
arguments), ORBELAN_DEMO_MANAGER_PORT (the demo manager's port), QT_SCALE_FACTOR
(the headless client's scale, 1 to 4; the screen grows with it).
Exit status: 0 when the client (or the headless road) ended well, 1 on a failure,
130 after Ctrl-C.
USAGE
}

manager=""
headless=0
rounds=0
tour=0
shots=""
build_it=1
while [ $# -gt 0 ]; do
  case $1 in
    --manager)
      [ $# -ge 2 ] || demo_fail "--manager needs HOST:PORT"
      manager=$2
      shift 2
      ;;
    --manager=*) manager=${1#--manager=}; shift ;;
    --headless) headless=1; shift ;;
    --tour) tour=1; headless=1; shift ;;
    --rounds)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]?$ ]] || demo_fail "--rounds needs a number from 1 to 99"
      rounds=$2
      headless=1
      shift 2
      ;;
    --shots)
      [ $# -ge 2 ] || demo_fail "--shots needs a folder"
      shots=$2
      shift 2
      ;;
    --no-build) build_it=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) demo_fail "unknown argument: $1 (see --help)" ;;
  esac
done

# HOST:PORT with a host name or IPv4 address and a port from 1 to 65535.
if [ -n "$manager" ]; then
  host=${manager%:*}
  port=${manager##*:}
  if [ "$host" = "$manager" ] || ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ] ||
    ! [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$ ]]; then
    demo_fail "\"$manager\" is not a manager address: use HOST:PORT, for example manager.example.com:7926"
  fi
fi
[ "$(id -u)" -eq 0 ] || demo_fail "run this as root: the client's tunnels change the machine's routes"
# The pictures go into a folder this run makes: one that exists may hold links planted by another user.
if [ -n "$shots" ] && { [ -e "$shots" ] || [ -L "$shots" ]; }; then
  demo_fail "the screenshot folder $shots exists already: name one that does not exist yet (the run makes it)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi
if [ "$headless" = 1 ]; then
  for program in Xvfb xauth xdotool; do
    command -v "$program" >/dev/null || demo_fail "$program is missing: install the package ${program,,} (or run scripts/install-deps.sh)"
  done
fi

build=${ORBELAN_BUILD_DIR:-$top/build}
if [ "$build_it" = 1 ]; then
  "$top/scripts/install-deps.sh"
  # A configured folder reconfigures itself in the build when a CMake file or a source
  # folder changed; configuring it again here would cost half a minute every run.
  args_stamp=$build/orbelan_cmake_args
  if [ ! -f "$build/build.ninja" ] || [ "$(cat "$args_stamp" 2>/dev/null)" != "${ORBELAN_CMAKE_ARGS:-}" ]; then
    demo_say "configuring the build in $build (CMake looks for the compilers and libraries: a minute or two, once)"
    mkdir -p "$build"
    if ! cmake -S "$top" -B "$build" -G Ninja ${ORBELAN_CMAKE_ARGS:-} >"$build/run-client-configure.log" 2>&1; then
      tail -n 30 "$build/run-client-configure.log" >&2
      demo_fail "configuring the build failed (whole output in $build/run-client-configure.log)"
    fi
    printf '%s' "${ORBELAN_CMAKE_ARGS:-}" >"$args_stamp"
  fi
  demo_say "building the client, the tunnel service and the demo manager in $build"
  cmake --build "$build" --target orbelan tunnelsvc orbelan_demo_manager
fi
orbelan_bin=$build/runner/orbelan/orbelan
tunnelsvc_bin=$build/tunnel_service/service/tunnelsvc
manager_bin=$build/tests/support/demo_manager/orbelan_demo_manager
for program in "$orbelan_bin" "$tunnelsvc_bin" "$manager_bin"; do
  [ -x "$program" ] || demo_fail "$program is missing: build first (without --no-build)"
done

# One run at a time; what an earlier run that was killed left behind goes first.
if owner=$(demo_running_owner); then
  demo_fail "another run-client.sh (pid $owner) is running; stop it first"
fi
demo_cleanup leftover
if ip link show orbelan_client >/dev/null 2>&1; then
  demo_fail "a tunnel is up (interface orbelan_client): disconnect it first; the client would change the same routes"
fi

# Which manager: the one given, else the one chosen before, else the demo.
user_store=${XDG_DATA_HOME:-$HOME/.local/share}/orbelan/store/app_store.json
if [ -z "$manager" ] && [ -f "$user_store" ]; then
  manager=$("$DEMO_PYTHON" - "$user_store" <<'PY' || true
import json, sys
try:
    print(json.load(open(sys.argv[1])).get("last_connection", ""))
except Exception:
    pass
PY
)
  [ -n "$manager" ] && demo_say "using the manager chosen before: $manager"
fi
demo=0
[ -z "$manager" ] && demo=1

if [ -n "$manager" ]; then
  host=${manager%:*}
  port=${manager##*:}
  if ! timeout 5 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null; then
    demo_fail "the manager $manager does not answer (connection refused or timed out)"
  fi
fi
if [ "$headless" = 1 ] && [ "$demo" = 0 ]; then
  demo_fail "the headless run drives the demo only, and there is no display for the client of $manager"
fi

demo_make_run_folder
echo "owner $$ $(demo_start_time $$)" >>"$DEMO_STATE"
# The clean-up runs to its end: a second Ctrl-C would leave half the demo behind
# (each process it stops gets at most 10 s before SIGKILL).
finish() {
  local status=$?
  trap - EXIT
  trap '' INT TERM
  demo_cleanup
  exit "$status"
}
trap finish EXIT
trap 'echo; exit 130' INT
trap 'exit 143' TERM

client_home=$DEMO_RUN/client-home
mkdir -p "$client_home/runtime"
chmod 0700 "$client_home/runtime"
if [ "$demo" = 1 ]; then
  demo_check_prefixes_free
  demo_nodes_up "$top"
  "$manager_bin" --nodes "$DEMO_RUN/nodes" --port "$DEMO_MANAGER_PORT" \
    --tls-roots "$DEMO_RUN/manager-ca.pem" --account "$DEMO_RUN/account" \
    >"$DEMO_RUN/manager.log" 2>&1 &
  demo_record_pid $! "demo manager"
  for _ in $(seq 100); do
    grep -q "listening on" "$DEMO_RUN/manager.log" 2>/dev/null && break
    kill -0 $! 2>/dev/null || break
    sleep 0.1
  done
  grep -q "listening on" "$DEMO_RUN/manager.log" || demo_fail "$(cat "$DEMO_RUN/manager.log")"
  manager=127.0.0.1:$DEMO_MANAGER_PORT
  demo_say "demo manager on $manager with a WireGuard node and an SSH node in namespace $DEMO_NS (removed at exit)"
  demo_read_account "$DEMO_RUN/account"
  demo_say "sign in with the e-mail ${DEMO_ACCOUNT[email]} and the code ${DEMO_ACCOUNT[code]}, or the password ${DEMO_ACCOUNT[password]}"
  demo_say "  (by phone ${DEMO_ACCOUNT[phone]} or user name ${DEMO_ACCOUNT[username]} too; every code the demo sends is ${DEMO_ACCOUNT[code]}"
  demo_say "  until five wrong codes in one sign-in spend it for that address)"
  demo_say "authenticator secret for the MFA setup: ${DEMO_ACCOUNT[totp_secret]} (its current code: $manager_bin --totp ${DEMO_ACCOUNT[totp_secret]})"
  demo_say "the account has two devices, a notice, a space and an answered feedback thread; its passkey list is empty"
fi

# The client's store: the demo's client has a home of its own; otherwise the
# user's store gets the manager address, as the manager-address screen keeps it.
if [ "$demo" = 1 ]; then
  store=$client_home/data/orbelan/store/app_store.json
else
  store=$user_store
fi
mkdir -p "$(dirname "$store")"
"$DEMO_PYTHON" - "$store" "$manager" <<'PY'
import json, os, sys
path, address = sys.argv[1], sys.argv[2]
try:
    data = json.load(open(path))
except Exception:
    data = {}
data["last_connection"] = address
history = [a for a in data.get("manager_connection_history", []) if a != address]
data["manager_connection_history"] = ([address] + history)[:6]
temporary = path + ".run-client"
with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
    json.dump(data, f)
os.replace(temporary, path)
PY

# The tunnel service, unless one already listens.
socket_path=${ORBELAN_TUNNEL_SOCKET:-/run/orbelan/yarv-tunnel-svc.sock}
if ! "$DEMO_PYTHON" -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])" "$socket_path" 2>/dev/null; then
  # The service makes its socket folder; a folder made for this run goes with it.
  socket_dir=$(dirname "$socket_path")
  [ -e "$socket_dir" ] || echo "tunneldir $socket_dir $(basename "$socket_path")" >>"$DEMO_STATE"
  "$tunnelsvc_bin" --console >"$DEMO_RUN/tunnelsvc.log" 2>&1 &
  demo_record_pid $! "tunnel service"
  for _ in $(seq 100); do
    grep -q "running in console mode" "$DEMO_RUN/tunnelsvc.log" 2>/dev/null && break
    kill -0 $! 2>/dev/null || break
    sleep 0.1
  done
  grep -q "running in console mode" "$DEMO_RUN/tunnelsvc.log" || demo_fail "the tunnel service did not start: $(cat "$DEMO_RUN/tunnelsvc.log")"
  demo_say "started the tunnel service (stopped at exit)"
fi

client_env=(ORBELAN_TUNNELSVC_PROGRAM="$tunnelsvc_bin")
if [ "$demo" = 1 ]; then
  # The demo's client has a home and runtime folder of its own, and no session bus,
  # so nothing of the demo (store, tokens in a keyring, lock) outlives the run.
  client_env+=(HOME="$client_home" XDG_DATA_HOME="$client_home/data" XDG_CONFIG_HOME="$client_home/config"
    XDG_CACHE_HOME="$client_home/cache" XDG_RUNTIME_DIR="$client_home/runtime"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$DEMO_RUN/no-session-bus"
    # The demo manager's certificate comes from a CA of its own, trusted by this client only.
    GRPC_DEFAULT_SSL_ROOTS_FILE_PATH="$DEMO_RUN/manager-ca.pem")
  # The desktop's display stays reachable from the other home and runtime folder.
  if [ "$headless" = 0 ]; then
    [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ] &&
      client_env+=(XAUTHORITY="$HOME/.Xauthority")
    [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
      client_env+=(WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY")
  fi
fi
if [ "$headless" = 1 ]; then
  # The display is the demo's alone: no TCP listener, and a cookie made for this run in
  # a root-only file that only the demo's own processes are given. Xvfb takes every
  # cookie of its file, whatever display the entry names; the clients look theirs up
  # by the display's number once it is known. The cookie goes to xauth on its standard
  # input: a command line is readable by every local user.
  xauthority=$DEMO_RUN/xauthority
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  [ ${#cookie} -eq 32 ] || demo_fail "cannot draw a cookie for the display from /dev/urandom"
  add_cookie() { echo "add $1 MIT-MAGIC-COOKIE-1 $cookie" | xauth -q -f "$xauthority" source -; }
  (umask 077 && : >"$xauthority" && add_cookie :0) || demo_fail "cannot write the display's cookie to $xauthority"
  # A screen that holds the window at its scale (QT_SCALE_FACTOR doubles it).
  scale=${QT_SCALE_FACTOR:-1}
  [[ $scale =~ ^[1-4](\.[0-9]+)?$ ]] || demo_fail "QT_SCALE_FACTOR=$scale is not a scale from 1 to 4"
  screen_size=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * s, 800 * s }')
  Xvfb -displayfd 5 -screen 0 "${screen_size}x24" -nolisten tcp -auth "$xauthority" \
    5>"$DEMO_RUN/display" 2>"$DEMO_RUN/xvfb.log" &
  demo_record_pid $! "Xvfb display"
  for _ in $(seq 100); do
    [ -s "$DEMO_RUN/display" ] && break
    sleep 0.1
  done
  [ -s "$DEMO_RUN/display" ] || demo_fail "Xvfb did not start: $(cat "$DEMO_RUN/xvfb.log")"
  display=:$(head -c 8 "$DEMO_RUN/display" | tr -dc 0-9)
  add_cookie "$display" || demo_fail "cannot write the display's cookie to $xauthority"
  export XAUTHORITY=$xauthority
  if [ -n "$shots" ]; then
    mkdir -m 0700 -- "$shots" || demo_fail "cannot make the screenshot folder $shots"
    shots=$(realpath -- "$shots")
  else
    shots=$(mktemp -d "/tmp/orbelan-demo-shots-$(date +%Y%m%d-%H%M%S)-XXXXXX") ||
      demo_fail "cannot make a screenshot folder in /tmp"
  fi
  client_env+=(DISPLAY="$display" XAUTHORITY="$xauthority" QT_QPA_PLATFORM=xcb
    ORBELAN_UI_INSPECT_SOCKET="$DEMO_RUN/ui.sock")
  if [ "$tour" = 1 ]; then
    # A notification area for the tray icon, which the tour clicks as a user does.
    command -v trayer >/dev/null || demo_fail "trayer is missing: install the package trayer (or run scripts/install-deps.sh)"
    DISPLAY=$display trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
      >"$DEMO_RUN/trayer.log" 2>&1 &
    demo_record_pid $! trayer
  fi
fi

env "${client_env[@]}" "$orbelan_bin" >"$DEMO_RUN/client.log" 2>&1 &
client=$!
demo_record_pid $client client
if [ "$demo" = 1 ]; then
  # A second start of the client with the demo client's folders hands its link to
  # the running one, as a link the desktop opens does.
  {
    echo '#!/bin/sh'
    echo "# Starts orbelan again as the demo's client: it hands its arguments (a link) to the running one."
    printf 'exec env'
    printf ' %q' "${client_env[@]}" "$orbelan_bin"
    printf ' "$@"\n'
  } >"$DEMO_RUN/orbelan"
  chmod 0700 "$DEMO_RUN/orbelan"
  demo_say "invitation link: ${DEMO_ACCOUNT[invite_link]}"
  demo_say "  hand it to the running client as a second start does: $DEMO_RUN/orbelan '${DEMO_ACCOUNT[invite_link]}'"
fi
if [ "$headless" = 0 ]; then
  demo_say "client started; press Ctrl-C here to end (closing the window while signed in only hides it)"
  wait $client || true
  exit 0
fi
# In the background, so that Ctrl-C (or SIGINT to this script alone) ends the run at once.
"$DEMO_PYTHON" -B "$top/scripts/demo/drive_headless.py" --inspect "$DEMO_RUN/ui.sock" --display "$display" \
  --client-pid "$client" --shots "$shots" --rounds "$rounds" --run "$DEMO_RUN" --demo "$demo" \
  $([ "$tour" = 1 ] && echo --tour) &
driver=$!
demo_record_pid $driver "headless driver"
driven=0
wait $driver || driven=$?
if [ "$driven" -ne 0 ]; then
  # The logs the failure points to go with the screenshots; the run folder goes at exit.
  demo_keep_logs "$shots/logs"
  demo_say "the logs of this run are kept in $shots/logs"
fi
exit "$driven"
