#!/usr/bin/env bash
# Installs what is missing, builds the tunnel service and runs it in the foreground.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${ORBELAN_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja ${ORBELAN_CMAKE_ARGS:-}
cmake --build "$build" --target tunnelsvc
exec "$build/tunnel_service/service/tunnelsvc" --console "$@"
