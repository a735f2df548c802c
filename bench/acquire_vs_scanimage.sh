#!/usr/bin/env bash
# Whole-process comparison of a batch acquisition with SANE's scanimage, in
# interleaved runs (ours, scanimage, ours, ...) so that drift of the
# machine's speed hits both alike:
#   A: mio_bench PAGES   (US-Letter colour pages at 300 dpi from the virtual
#      feeder, stored in a multi-image container)
#   B: scanimage --batch from SANE's test backend (colour pattern, the same
#      size and resolution, its document feeder) into PNM files on tmpfs
# Prints each pair's seconds and the ratio of pages per second (ours over
# scanimage's, B's seconds over A's), then the median, minimum and maximum.
# SANE is given a private configuration folder whose dll.conf lists only
# the test backend, for both sides: the machine's real scanners are never
# probed.
#
# Usage: bench/acquire_vs_scanimage.sh BUILD_DIR [RUNS] [PAGES] [-- COMMAND...]
#   BUILD_DIR  a Release build holding bin/mio_bench
#   RUNS       pairs to run (default 7), after one unmeasured warm-up pair
#   PAGES      pages per run (default 10)
#   COMMAND    what to time instead of mio_bench (for example the test
#              program's headless demonstration); then give SCAN_ARGS in
#              the environment to describe the pages scanimage makes.
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [RUNS] [PAGES] [-- COMMAND...]}
runs=${2:-7}
pages=${3:-10}
shift $(( $# < 3 ? $# : 3 ))
if [ "${1:-}" = "--" ]; then
  shift
  ours=("$@")
else
  ours=("$build/bin/mio_bench" "$pages")
fi
command -v scanimage >/dev/null || { echo "scanimage is missing: run scripts/install-deps.sh" >&2; exit 2; }

work=$(mktemp -d)
out=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$out"' EXIT
echo test >"$work/dll.conf"
cat >"$work/test.conf" <<'CONF'
number_of_devices 1
geometry_min 0.0
geometry_max 400.0
geometry_quant 0.0
resolution_max 1200.0
CONF

scan_args=${SCAN_ARGS:-"--mode Color --depth 8 --resolution 300 -l 0 -t 0 -x 215.9 -y 279.4"}
scan() {
  rm -f "$out"/*
  # shellcheck disable=SC2086
  SANE_CONFIG_DIR=$work scanimage -d test $scan_args --test-picture "Color pattern" \
    --source "Automatic Document Feeder" --format=pnm --batch="$out/page%d.pnm" \
    --batch-count="$pages" >/dev/null 2>&1
}
# Ours reads the same SANE configuration: our DSM lists SANE's devices too,
# and discovery through the machine's network backends would be timed
# otherwise.
mine() { SANE_CONFIG_DIR=$work "${ours[@]}" >/dev/null; }
# shellcheck source=bench/pairs.sh
source "$(dirname "$0")/pairs.sh"

mine
scan
[ "$(ls "$out" | wc -l)" -eq "$pages" ] || { echo "scanimage made $(ls "$out" | wc -l) pages, not $pages" >&2; exit 1; }

run_pairs "$runs"
