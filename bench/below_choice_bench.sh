#!/usr/bin/env bash
# The path --below-path auto takes against the measured times of both:
# Henon, Lorenz (dt 0.05) and white noise of 50,000 values, bounds r/rmax
# 0.1, 0.3 and 0.6, dimensions 1 to 10, the search and the all-pairs counter
# forced in turn on the same set (bench/below_choice_bench.cpp prints the
# estimate's terms beside them). Fails when the choice is the slower path
# by more than 10 % anywhere, or when the counts differ.
#
#   bash bench/below_choice_bench.sh [BUILD]
#   N=50000 THREADS=1 (0: every core) DIMS=10 RATIOS=0.1,0.3,0.6
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-${BUILD:-build-bench}}
N=${N:-50000}
THREADS=${THREADS:-1}
DIMS=${DIMS:-10}
RATIOS=${RATIOS:-0.1,0.3,0.6}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORRSUM_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target below_choice_bench -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tools/make_series.py henon "$N" --full >"$work/henon.txt"
python3 tools/make_series.py lorenz "$N" --every 5 --full >"$work/lorenz.txt"
python3 tools/make_series.py noise "$N" --full >"$work/noise.txt"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); n = $N, threads $THREADS"
"$BUILD/bench/below_choice_bench" "$THREADS" "$DIMS" "$RATIOS" \
  henon="$work/henon.txt" lorenz="$work/lorenz.txt" noise="$work/noise.txt"
