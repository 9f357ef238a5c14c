#!/usr/bin/env bash
# Start-up benchmark of the Linux client against a bare GTK 4 + WebKitGTK window and
# `chromium --app`: first paint, site load, PSS and the stripped binary size.
# Usage: bench/startup.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default --target zelvara-desktop zelvara-bench-floor
exec /usr/bin/python3 bench/floor/measure.py build/default/src/app/zelvara-desktop \
  build/default/bench/floor/zelvara-bench-floor "${1:-5}"
