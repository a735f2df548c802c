# Sourced by the benchmark scripts that time our acquisition against
# scanimage: runs the caller's functions `mine` and `scan` one after the
# other RUNS times and prints each pair's pages-per-second ratio and their
# median, minimum and maximum.
now() { date +%s.%N; }
seconds() { local t0 t1; t0=$(now); "$@"; t1=$(now); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'; }

run_pairs() {
  local runs=$1 i a b r
  local ratios=()
  for ((i = 1; i <= runs; i++)); do
    a=$(seconds mine)
    b=$(seconds scan)
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f", b / a }')
    ratios+=("$r")
    printf 'pair %d: ours %.3f s, scanimage %.3f s, pages/s ratio %.3f\n' "$i" "$a" "$b" "$r"
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "pages/s ratio (ours / scanimage): median %.3f, min %.3f, max %.3f over %d pairs\n", m, v[1], v[NR], NR }'
}
