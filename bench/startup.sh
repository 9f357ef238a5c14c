#!/usr/bin/env bash
# Start-up benchmark of the Linux client against a bare GTK 4 + WebKitGTK window and
# `chromium --app`, each on the start-up page and straight on the site: first paint, site load,
# PSS and the stripped binary size. Runs as root (it creates a network namespace).
# Usage: bench/startup.sh [ROUNDS] [--rtt MS] [--frames DIR] [--baseline BIN] [--display wayland]
#        [--renderer default]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target zelvara-desktop zelvara-bench-floor
exec /usr/bin/python3 bench/floor/measure.py build/default/src/app/zelvara-desktop \
  build/default/bench/floor/zelvara-bench-floor "$@"
