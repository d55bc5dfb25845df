#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Tests labelled "root" need root (TUN, network namespaces); they skip themselves otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${ORBELAN_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja ${ORBELAN_CMAKE_ARGS:-}
cmake --build "$build"
jobs=$(nproc)
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
