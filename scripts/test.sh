#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests labelled "root" need root (TUN, network namespaces); they skip themselves otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${ORBELAN_BUILD_DIR:-$top/build}
# Wall-clock seconds of each phase, for scripts/build-times.sh.
phases=$build/phase_times.log
t0=$(date +%s)
cmake -S "$top" -B "$build" -G Ninja ${ORBELAN_CMAKE_ARGS:-}
t1=$(date +%s)
echo "configure $((t1 - t0))" >"$phases"
cmake --build "$build"
t2=$(date +%s)
echo "build $((t2 - t1))" >>"$phases"
jobs=$(nproc)
cd "$build"
status=0
ctest --output-on-failure -j "$jobs" "$@" || status=$?
echo "test $(($(date +%s) - t2))" >>"$phases"
exit $status
