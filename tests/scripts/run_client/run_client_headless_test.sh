#!/usr/bin/env bash
# scripts/run-client.sh as a user runs it on a machine with no manager chosen: its
# refusals end with 1 and leave nothing, and one headless run does every step of the
# main road. Afterwards the machine's routes, addresses, links, namespaces and
# /etc/resolv.conf are as they were before.
#   run_client_headless_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
top=$1
export ORBELAN_BUILD_DIR=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespaces, the tunnel service)"
  exit 77
fi

work=$(mktemp -d /tmp/orbelan-run-client-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A home of its own: no manager was ever chosen there.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

snapshot() {
  {
    echo "# routes"
    ip -4 route show table all
    ip -6 route show table all
    echo "# addresses"
    ip -o addr show | awk '{$1=""; print}' | sed 's/ valid_lft.*//'
    echo "# links"
    ip -o link show | awk '{print $2}'
    echo "# namespaces"
    ip netns list
    echo "# resolver"
    if [ -L /etc/resolv.conf ]; then readlink /etc/resolv.conf; fi
    sha256sum /etc/resolv.conf 2>/dev/null || echo "no /etc/resolv.conf"
    echo "# demo files"
    ls -d /run/orbelan-demo /run/orbelan /var/run/wireguard/orbdemo-wg.sock 2>/dev/null
  } | grep -v 'orbt-' | sort
  # (Names from testsupport::uniqueName belong to other test programs; under ctest
  # this test runs alone, on a shared machine they may come and go meanwhile.)
}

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

output=$("$top/scripts/run-client.sh" --no-build --headless --shots "$work/shots" 2>&1)
status=$?
echo "$output" | grep -E '^(run-client|step) '
[ "$status" -eq 0 ] || fail "the headless run ended with $status: $output"
[ "$(grep -c ' done in ' <<<"$output")" -eq 7 ] || fail "not every step was done"
ls "$work/shots"/*.png >/dev/null 2>&1 || fail "no screenshots"
after=$(snapshot)
[ "$after" = "$before" ] || fail "the machine changed: $(diff <(echo "$before") <(echo "$after"))"

[ "$failures" -eq 0 ] && echo "every check passed"
[ "$failures" -eq 0 ]
