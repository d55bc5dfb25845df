#!/usr/bin/env bash
# scripts/run-client.sh as a user runs it on a machine with no manager chosen: its
# refusals end with 1 and leave nothing, and one headless run does every step of the
# main road and prints the demo account and its invitation link. Ctrl-C ends a run
# with 130 and quietly (a hung demo manager is killed and named), and a run after a
# killed one removes what that one left and says so. Afterwards the machine's routes,
# addresses, links, namespaces and /etc/resolv.conf are as they were before.
#   run_client_headless_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
top=$1
export ORBELAN_BUILD_DIR=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespaces, the tunnel service)"
  exit 77
fi

work=$(mktemp -d /tmp/orbelan-run-client-test-XXXXXX)
planted_defaults=()
attacker=""
trap '[ -z "$attacker" ] || kill "$attacker" 2>/dev/null; rm -rf "$work" "${planted_defaults[@]}"' EXIT
# A home of its own: no manager was ever chosen there.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

source "$(dirname "$0")/machine_snapshot.sh"

# Exit status 1 and the message, with nothing left behind.
expect_refusal() {
  local says=$1
  shift
  local output status
  output=$("$top/scripts/run-client.sh" --no-build "$@" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "run-client.sh $* ended with $status, not 1: $output"
  grep -qF -- "$says" <<<"$output" || fail "run-client.sh $* did not say \"$says\": $output"
  [ "$(snapshot)" = "$before" ] || fail "run-client.sh $* left something behind: $(diff <(echo "$before") <(snapshot))"
}

before=$(snapshot)

expect_refusal "is not a manager address" --manager "not an address"
expect_refusal "is not a manager address" --manager "manager.example.com:99999"
# A port nothing listens on refuses the connection.
refused_port=$("$(dirname "$0")/free_port.py")
expect_refusal "does not answer" --manager "127.0.0.1:$refused_port"
# The demo manager's port taken by another program.
/usr/bin/python3 -c 'import socket,sys,time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); time.sleep(300)' >"$work/taken" &
holder=$!
for _ in $(seq 50); do [ -s "$work/taken" ] && break; sleep 0.1; done
ORBELAN_DEMO_MANAGER_PORT=$(cat "$work/taken") expect_refusal "cannot listen on 127.0.0.1:$(cat "$work/taken")" --headless
kill "$holder"
wait "$holder" 2>/dev/null

# Screenshot folders planted by another user, each holding a link to a root-only file
# under the first picture's name: the one named on the command line, and one for each
# second of the next minutes under the default name.
echo "root only" >"$work/secret"
chmod 0600 "$work/secret"
plant() {
  mkdir "$1" && ln -s "$work/secret" "$1/01-login-page.png" && chown -h 65534:65534 "$1" "$1/01-login-page.png"
}
plant "$work/planted"
expect_refusal "exists already" --headless --shots "$work/planted"
for second in $(seq 0 300); do
  folder=/tmp/orbelan-demo-shots-$(date -d "+$second seconds" +%Y%m%d-%H%M%S)
  plant "$folder" 2>/dev/null && planted_defaults+=("$folder")
done
# As the other user would, the link is put back at once should the run remove it.
/usr/bin/python3 - "$work/secret" "${planted_defaults[@]}" <<'PY' &
import os, sys, time
secret, folders = sys.argv[1], sys.argv[2:]
while True:
    for folder in folders:
        try:
            os.symlink(secret, os.path.join(folder, "01-login-page.png"))
        except OSError:
            pass
    time.sleep(0.02)
PY
attacker=$!

output=$("$top/scripts/run-client.sh" --no-build --headless 2>&1)
status=$?
kill "$attacker"
wait "$attacker" 2>/dev/null
attacker=""
rm -rf "${planted_defaults[@]}"
echo "$output" | grep -E '^(run-client:|step|round) '
[ "$status" -eq 0 ] || fail "the headless run ended with $status: $output"
[ "$(grep -c ' done in ' <<<"$output")" -eq 7 ] || fail "not every step was done"
[ "$(cat "$work/secret")" = "root only" ] || fail "a planted link was written through"
shots=$(sed -n 's/^run-client: screenshots in //p' <<<"$output")
case $shots in
  /tmp/orbelan-demo-shots-*) ;;
  *) fail "the screenshots are not in a folder of their own: \"$shots\"" ;;
esac
[ -n "$shots" ] && [ "$(stat -c '%u %a' "$shots")" = "0 700" ] || fail "the screenshot folder $shots is not root's alone"
ls "$shots"/*.png >/dev/null 2>&1 || fail "no screenshots"
[ -n "$shots" ] && rm -rf "$shots"
grep -qE '^run-client: sign in with the e-mail demo@orbelan.test and the code [0-9]{6}, or the password Demo-[a-z0-9]{10}$' \
  <<<"$output" || fail "no code and password printed"
grep -qE "^run-client: invitation link: orbelan://invite\?v=2&code=[A-Za-z0-9]+&manager=127.0.0.1:[0-9]+$" <<<"$output" ||
  fail "no invitation link printed"
after=$(snapshot)
[ "$after" = "$before" ] || fail "the machine changed: $(diff <(echo "$before") <(echo "$after"))"

# A headless run in the background, until its client runs; its pid in $run_pid.
start_run() {
  # A background job of a script starts with SIGINT ignored; a terminal's job does not.
  env --default-signal=INT "$top/scripts/run-client.sh" --no-build --headless >"$work/run.out" 2>&1 &
  run_pid=$!
  for _ in $(seq 300); do
    # The state must be this run's: another run's processes are not this test's to stop.
    grep -q "^owner $run_pid " /run/orbelan-demo/state 2>/dev/null &&
      grep -q ' client$' /run/orbelan-demo/state 2>/dev/null && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the run did not start its client: $(cat "$work/run.out")"
  return 1
}
recorded_pid() {
  awk -v label="$1" '$1 == "pid" { l = $0; sub(/^pid [0-9]+ [0-9]+ /, "", l); if (l == label) print $2 }' \
    /run/orbelan-demo/state
}

# Ctrl-C while the demo manager hangs: 130, the manager killed after its 10 s and
# named, no job report of bash, nothing left.
if start_run; then
  # Meanwhile: the demo's display takes only clients with the run's cookie, and has no
  # TCP listener; the sign-in code is another than the first run's.
  display=:$(tr -dc 0-9 </run/orbelan-demo/display)
  if DISPLAY=$display XAUTHORITY=$work/none xdotool getmouselocation >/dev/null 2>&1; then
    fail "a client without the run's cookie could use the display $display"
  fi
  DISPLAY=$display XAUTHORITY=/run/orbelan-demo/xauthority xdotool getmouselocation >/dev/null 2>&1 ||
    fail "a client with the run's cookie could not use the display $display"
  [ "$(stat -c '%u %a' /run/orbelan-demo/xauthority)" = "0 600" ] || fail "the display's cookie is not root's alone"
  port=$((6000 + ${display#:}))
  ! ss -Hltn "( sport = :$port )" | grep -q . || fail "the display $display listens on TCP port $port"
  first_code=$(sed -n 's/^run-client: sign in with the e-mail demo@orbelan.test and the code \([0-9]*\),.*/\1/p' <<<"$output")
  for _ in $(seq 100); do grep -q '^code=' /run/orbelan-demo/account 2>/dev/null && break; sleep 0.1; done
  [ "$(sed -n 's/^code=//p' /run/orbelan-demo/account)" != "$first_code" ] || fail "two runs drew the same sign-in code $first_code"
  manager_pid=$(recorded_pid "demo manager")
  [ -n "$manager_pid" ] && kill -STOP "$manager_pid"
  kill -INT "$run_pid"
  wait "$run_pid"
  status=$?
  [ "$status" -eq 130 ] || fail "Ctrl-C ended the run with $status, not 130: $(cat "$work/run.out")"
  grep -q "the demo manager (pid $manager_pid) did not end within 10 s of SIGTERM: killed it" "$work/run.out" ||
    fail "the hung manager's end was not told: $(cat "$work/run.out")"
  ! grep -q "Killed" "$work/run.out" || fail "bash reported a killed job: $(cat "$work/run.out")"
  [ "$(snapshot)" = "$before" ] || fail "Ctrl-C left something behind: $(diff <(echo "$before") <(snapshot))"
fi

# kill -9: the next run removes what this one left, and says so.
start_run && kill -KILL "$run_pid"
wait "$run_pid" 2>/dev/null
output=$("$top/scripts/run-client.sh" --no-build --manager "127.0.0.1:$refused_port" 2>&1)
grep -q "an earlier run (pid $run_pid) was killed before it could clean up; removed what it left:" <<<"$output" ||
  fail "the run after a killed one did not say what it removed: $output"
grep -q "removed the namespace orbdemo-nodes" <<<"$output" || fail "the demo nodes were not named: $output"
[ "$(snapshot)" = "$before" ] || fail "a killed run's leftovers stayed: $(diff <(echo "$before") <(snapshot))"

[ "$failures" -eq 0 ] && echo "every check passed"
[ "$failures" -eq 0 ]
