#!/usr/bin/env bash
# Whole-process comparison of copies off a mounted volume with cp, in
# interleaved runs (ours, cp, ours, ...) so that drift of the machine's speed
# hits both alike:
#   A: wpdcopy_bench  every file at the top of the volume's folder through
#      the portable-device service and TQXPortableDevices into local files
#   B: cp of the same files into another folder
# Both read from and write to tmpfs, so that the copying itself is timed and
# not a disk. Prints each pair's seconds and the ratio of throughput (ours
# over cp's, B's seconds over A's), then the median, minimum and maximum.
#
# Usage: bench/wpdcopy_vs_cp.sh BUILD_DIR [RUNS] [FILES] [MB]
#   BUILD_DIR  a Release build holding bin/wpdcopy_bench
#   RUNS       pairs to run (default 9), after one unmeasured warm-up pair
#   FILES, MB  the volume's files: how many (default 30) of how many
#              megabytes each (default 5), of random bytes
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [RUNS] [FILES] [MB]}
runs=${2:-9}
files=${3:-30}
mb=${4:-5}

work=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/volumes/CARD" "$work/ours" "$work/cp"
for ((i = 1; i <= files; i++)); do
  head -c $((mb * 1000000)) /dev/urandom >"$work/volumes/CARD/IMG_$i.JPG"
done

mine() { "$build/bin/wpdcopy_bench" "$work/volumes" CARD "$work/ours"; }
scan() { cp "$work/volumes/CARD/"* "$work/cp/"; }
# shellcheck source=bench/pairs.sh
source "$(dirname "$0")/pairs.sh"
PAIR_OTHER=cp
PAIR_UNIT=bytes/s
mine
scan
run_pairs "$runs"
