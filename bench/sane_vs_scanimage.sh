#!/usr/bin/env bash
# Whole-process comparison of a feeder batch from SANE's test backend:
#   A: sane_bench   our TWAIN engine (buffered memory transfers) through the
#                   DSM's SANE source, or (FACE wia) our WIA client (banded
#                   transfers) through the WIA service's SANE scanner; pages
#                   stored in the multi-image IO object's container, or
#                   (KEEP files) each written as it arrives to a BMP file on
#                   tmpfs from the per-page event and not kept, which is
#                   scanimage's own work
#   B: scanimage --batch of the same pages (US-Letter, 300 dpi, colour, the
#                   colour pattern, the backend's document feeder) into PNM
#                   files on tmpfs
# in interleaved runs (ours, scanimage, ours, ...) so that drift of the
# machine's speed hits both alike. Prints each pair's seconds and the ratio
# of pages per second (ours over scanimage's, B's seconds over A's), then
# the median, minimum and maximum.
# SANE is given a private configuration folder whose dll.conf lists only the
# test backend: the machine's real scanners are never probed, and both sides
# read the same configuration.
#
# Usage: bench/sane_vs_scanimage.sh BUILD_DIR [RUNS] [PAGES] [FACE] [KEEP]
#   BUILD_DIR  a Release build holding bin/sane_bench
#   RUNS       pairs to run (default 7), after one unmeasured warm-up pair
#   PAGES      pages per run (default 10, the test backend's feeder size;
#              the WIA face always takes the whole feeder)
#   FACE       twain, wia, or both (default): both runs the pairs of each
#   KEEP       stored (default) or files
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [RUNS] [PAGES] [FACE] [KEEP]}
runs=${2:-7}
pages=${3:-10}
face=${4:-both}
keep=${5:-stored}
command -v scanimage >/dev/null || { echo "scanimage is missing: run scripts/install-deps.sh" >&2; exit 2; }
[ -x "$build/bin/sane_bench" ] || { echo "$build/bin/sane_bench is missing: build the benchmarks" >&2; exit 2; }

work=$(mktemp -d)
out=$(mktemp -d -p /dev/shm)
ours=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$out" "$ours"' EXIT
echo test >"$work/dll.conf"
cat >"$work/test.conf" <<'CONF'
number_of_devices 1
geometry_min 0.0
geometry_max 400.0
geometry_quant 0.0
resolution_max 1200.0
CONF
export SANE_CONFIG_DIR=$work

scan() {
  rm -f "$out"/*
  # A scanimage that hangs (its test backend's reader can deadlock) is
  # stopped rather than waited for; the run then reports a failed pair.
  timeout 120 scanimage -d test --mode Color --depth 8 --resolution 300 -l 0 -t 0 -x 215.9 -y 279.4 \
    --test-picture "Color pattern" --source "Automatic Document Feeder" --format=pnm \
    --batch="$out/page%d.pnm" --batch-count="$pages" >/dev/null 2>&1
}
case $keep in
  stored) keep_args=() ;;
  files) keep_args=(--files "$ours") ;;
  *) echo "KEEP is stored or files" >&2; exit 2 ;;
esac
mine() {
  rm -f "$ours"/*
  if [ "$current" = wia ]; then
    "$build/bin/sane_bench" --wia "${keep_args[@]}" "Noname frontend-tester" "$pages" >/dev/null
  else
    "$build/bin/sane_bench" "${keep_args[@]}" "Noname frontend-tester" "$pages" >/dev/null
  fi
}
# shellcheck source=bench/pairs.sh
source "$(dirname "$0")/pairs.sh"

case $face in
  both) faces=(twain wia) ;;
  twain | wia) faces=("$face") ;;
  *) echo "FACE is twain, wia or both" >&2; exit 2 ;;
esac
for current in "${faces[@]}"; do
  echo "== $current face, pages $keep =="
  mine || { echo "sane_bench ($current) failed" >&2; exit 1; }
  scan
  [ "$(ls "$out" | wc -l)" -eq "$pages" ] || { echo "scanimage made $(ls "$out" | wc -l) pages, not $pages" >&2; exit 1; }
  run_pairs "$runs"
done
