#!/usr/bin/env bash
# The tour of scripts/run-client.sh: every screen of the demo account in English and in
# Chinese, and the keyboard pass (the main road, the privacy dialog, Account & security,
# More settings, the feedback form), each checked for untranslated texts, cut or
# overlapping controls, focus without its ring, keys that do nothing, focus not given
# back and Tab order against what is seen. Afterwards the machine's
# routes, addresses, links, namespaces and /etc/resolv.conf are as they were before.
# With SCALE the client runs at that QT_SCALE_FACTOR, on a screen large enough for it.
#   run_client_tour_test.sh SOURCE_DIR BUILD_DIR [SCALE]
set -uo pipefail
top=$1
export ORBELAN_BUILD_DIR=$2
if [ -n "${3:-}" ]; then
  export QT_SCALE_FACTOR=$3
else
  unset QT_SCALE_FACTOR
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespaces, the tunnel service)"
  exit 77
fi

work=$(mktemp -d /tmp/orbelan-run-client-tour-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A home of its own: no manager was ever chosen there.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
unset DISPLAY WAYLAND_DISPLAY
source "$(dirname "$0")/machine_snapshot.sh"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

before=$(snapshot)
output=$("$top/scripts/run-client.sh" --no-build --tour --shots "$work/shots" 2>&1)
status=$?
echo "$output" | grep -E '^(run-client:|screen) '
[ "$status" -eq 0 ] || fail "the tour ended with $status"
for language in en zh keys; do
  ls "$work/shots"/*-"$language"-*.png >/dev/null 2>&1 || fail "no screenshot of the $language pass"
done
if [ "$status" -ne 0 ] && [ -d "$work/shots" ]; then
  # The pictures and logs of a failure outlive the test's folder.
  kept=$(mktemp -d /tmp/orbelan-run-client-tour-failed-XXXXXX)
  cp -r "$work/shots/." "$kept/"
  echo "the screenshots and logs of the failed tour are in $kept"
fi
after=$(snapshot)
[ "$after" = "$before" ] || fail "the machine changed: $(diff <(echo "$before") <(echo "$after"))"

[ "$failures" -eq 0 ] && echo "every check passed"
[ "$failures" -eq 0 ]
