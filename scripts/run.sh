#!/usr/bin/env bash
# Installs what is missing, builds, and starts the test program. With no
# display it runs the headless demonstration instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# QX_SANE_TEST_BACKEND=1 shows SANE's own test scanners (two of them) among
# the sources, through a private SANE configuration that lists only them.
if [ "${QX_SANE_TEST_BACKEND:-}" = 1 ]; then
  SANE_CONFIG_DIR=$(mktemp -d)
  echo test >"$SANE_CONFIG_DIR/dll.conf"
  printf 'number_of_devices 2\ngeometry_max 300.0\ngeometry_quant 0.0\n' >"$SANE_CONFIG_DIR/test.conf"
  export SANE_CONFIG_DIR
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec build/bin/qxtestform
fi
echo "No display available: running the headless demonstration instead."
exec build/bin/qxtestform --headless
