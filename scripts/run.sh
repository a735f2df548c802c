#!/usr/bin/env bash
# Installs what is missing, builds, and starts the test program. With no
# display it runs the headless demonstration instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec build/bin/qxtestform
fi
echo "No display available: running the headless demonstration instead."
exec build/bin/qxtestform --headless
