#!/usr/bin/env bash
# corrsum-count, the real process, on 5000 Henon values, dimensions 1 to 10:
# the data alone, and the data with 39 IAAFT surrogates, on one thread and on
# every thread; the median wall time of RUNS runs each.
#
#   bash bench/surrogates_process_bench.sh [BUILD]      RUNS=5 ...
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-${BUILD:-build-bench}}
RUNS=${RUNS:-3}
K=${K:-39}

cmake --build "$BUILD" --target corrsum-count -j"$(nproc)" >/dev/null
program=$(realpath "$BUILD/corrsum-count")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { x = 0.1; y = 0; for (i = 0; i < 5000; i++) {
       u = 1 - 1.4 * x * x + y; y = 0.3 * x; x = u; printf "%.17g\n", x } }' \
    >"$work/henon.dat"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$program" --quiet "$@" "$work/henon.dat" -o "$work/out.json"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads"
printf '%-28s %8s %10s %14s\n' what threads "wall (s)" "per series (s)"
for threads in 1 "$(nproc)"; do
  for what in data surrogates; do
    args=(-t "$threads")
    series=1
    if [ "$what" = surrogates ]; then
      args+=(--surrogates "$K" --seed 1)
      series=$((K + 1))
      label="data + $K iaaft surrogates"
    else
      label="data alone"
    fi
    t=$(for _ in $(seq "$RUNS"); do seconds "${args[@]}"; done | median)
    printf '%-28s %8s %10s %14s\n' "$label" "$threads" "$t" \
      "$(awk -v t="$t" -v s="$series" 'BEGIN { printf "%.3f", t / s }')"
  done
done
