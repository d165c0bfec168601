#!/usr/bin/env bash
# corrsum-count, the real binary, on Henon series of n = 5000, 20,000 and
# 50,000 values, lag 1, dimensions 1 to 10: one thread and every thread side
# by side, in wall time, ns per pair-dimension (one pair counted in one
# dimension) and as a ratio to the straightforward counter (measured on a
# shorter series: its cost per pair-dimension does not depend on n). Then ten
# million values through standard input, for the reading time and the peak
# memory (the pairs are limited by a window so that the count takes no time).
#
#   bash bench/count_bench.sh [BUILD]      SIZES="5000 20000" REF_N=2000 ...
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-${BUILD:-build-bench}}
SIZES=${SIZES:-"5000 20000 50000"}
REF_N=${REF_N:-3000}
LONG_N=${LONG_N:-10000000}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORRSUM_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target corrsum-count count_reference_bench -j"$(nproc)" >/dev/null
program=$(realpath "$BUILD/corrsum-count")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

largest=0
for n in $SIZES; do [ "$n" -gt "$largest" ] && largest=$n; done
python3 tools/make_series.py henon "$largest" --full >"$work/henon.dat"

all=$(nproc)
ref=$("$BUILD/bench/count_reference_bench" "$REF_N" 2>/dev/null | awk '{ print $2 }')
echo "straightforward counter, n = $REF_N, one thread: $ref ns per pair-dimension"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $all threads"
echo
printf '%8s %8s %10s %12s %10s %10s\n' n threads "wall (s)" "ns/pair-dim" "vs straight" "peak KiB"

# Prints "seconds kilobytes" of one run of the program with the given arguments.
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%e %M' -o "$work/stats.txt" "$program" "$@" >"$work/out.json"
    cat "$work/stats.txt"
  else
    local start end
    start=$(date +%s.%N)
    "$program" "$@" >"$work/out.json"
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') -"
  fi
}

for n in $SIZES; do
  head -n "$n" "$work/henon.dat" >"$work/series.dat"
  # Pairs of dimensions 1 to 10: sum of v (v - 1) / 2 with v = n - m + 1.
  pair_dims=$(awk -v n="$n" 'BEGIN { s = 0; for (m = 1; m <= 10; m++) {
                 v = n - m + 1; s += v * (v - 1) / 2 }; printf "%.0f", s }')
  for threads in 1 "$all"; do
    read -r seconds kib < <(measure --quiet -m 1 10 -t "$threads" "$work/series.dat")
    awk -v n="$n" -v t="$threads" -v s="$seconds" -v p="$pair_dims" \
        -v r="$ref" -v k="$kib" 'BEGIN {
          ns = s * 1e9 / p
          printf "%8d %8d %10.3f %12.3f %9.1fx %10s\n", n, t, s, ns, r / ns, k }'
  done
done

echo
read -r seconds kib < <(
  awk -v n="$LONG_N" 'BEGIN { for (i = 0; i < n; i++) printf "%.6f\n", (i * 7919) % 10007 / 10007 }' \
      >"$work/long.dat"
  measure --quiet -m 1 1 -w $((LONG_N - 3)) "$work/long.dat")
echo "$LONG_N values (file of $(du -m "$work/long.dat" | cut -f1) MB), read and scaled: $seconds s, peak $kib KiB"
