# Sourced by the benchmark scripts that time our code against another
# program (scanimage unless PAIR_OTHER names another; the ratio is of
# PAIR_UNIT, pages/s unless given): runs the caller's functions `mine` and
# `scan` one after the other RUNS times and prints each pair's ratio of
# speeds (the other's seconds over ours) and their median, minimum and
# maximum.
now() { date +%s.%N; }
seconds() { local t0 t1; t0=$(now); "$@"; t1=$(now); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'; }

run_pairs() {
  local runs=$1 i a b r other=${PAIR_OTHER:-scanimage} unit=${PAIR_UNIT:-pages/s}
  local ratios=()
  for ((i = 1; i <= runs; i++)); do
    a=$(seconds mine)
    b=$(seconds scan)
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f", b / a }')
    ratios+=("$r")
    printf 'pair %d: ours %.3f s, %s %.3f s, %s ratio %.3f\n' "$i" "$a" "$other" "$b" "$unit" "$r"
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v other="$other" -v unit="$unit" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s ratio (ours / %s): median %.3f, min %.3f, max %.3f over %d pairs\n", unit, other, m, v[1], v[NR], NR }'
}
