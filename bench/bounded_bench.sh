#!/usr/bin/env bash
# Counts below a bound beside the all-pairs counter, in one run, on the same
# series and bound: corrsum-count --below R with the path it chooses (and
# the search forced), then --below-path all-pairs, dimensions 1 to 10; wall
# and user seconds, peak memory, the share of the pairs the search looked
# at, and whether the counts agree level by level below the bound (they
# must: "same").
#
#   bash bench/bounded_bench.sh [BUILD]
#   SIZES="50000"            lengths (default; a few minutes on 15 cores)
#   LONG=1                   adds 10^6 values (all-pairs at 10^6 takes about
#                            ten minutes per series and bound on 15 cores)
#   HUGE=1                   adds 10^7 values, the search only, and 10^7
#                            Henon values below r/rmax 0.01
#   KINDS="henon lorenz noise" RATIOS="0.1 0.3"
#   ALL_PAIRS_UP_TO=N        all-pairs runs only up to N values (default
#                            10^6 with LONG, else 50,000)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-${BUILD:-build-bench}}
SIZES=${SIZES:-50000}
KINDS=${KINDS:-"henon lorenz noise"}
RATIOS=${RATIOS:-"0.1 0.3"}
if [ "${LONG:-0}" = 1 ]; then
  SIZES="$SIZES 1000000"
  ALL_PAIRS_UP_TO=${ALL_PAIRS_UP_TO:-1000000}
fi
ALL_PAIRS_UP_TO=${ALL_PAIRS_UP_TO:-50000}
[ "${HUGE:-0}" = 1 ] && SIZES="$SIZES 10000000"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORRSUM_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target corrsum-count -j"$(nproc)" >/dev/null
program=$(realpath "$BUILD/corrsum-count")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"

# The series: Henon (x), Lorenz x with dt = 0.05, uniform white noise.
make_series() {  # KIND N FILE
  case $1 in
    henon) python3 tools/make_series.py henon "$2" --full >"$3" ;;
    lorenz) python3 tools/make_series.py lorenz "$2" --every 5 --full >"$3" ;;
    noise) python3 tools/make_series.py noise "$2" --full >"$3" ;;
  esac
}

# "wall user peak_MiB" of one run; the JSON to $work/out.json.
measure() {
  /usr/bin/time -f '%e %U %M' -o "$work/time.txt" "$program" --quiet "$@" \
    -o "$work/out.json"
  awk '{ printf "%s %s %.0f\n", $1, $2, $3 / 1024 }' "$work/time.txt"
}

# The counts and the totals above the bound, without the candidates.
counts_of() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
print(json.dumps([(x["m"], x["counts"], x["above"]) for x in d["dimensions"]]))
share = sum(x["candidates"] for x in d["dimensions"]) / sum(x["pairs"] for x in d["dimensions"])
print(f"{share:.4f}")' "$1"
}

printf '%-7s %9s %6s %-10s %9s %9s %9s %10s %s\n' series n r/rmax path "wall (s)" \
  "user (s)" "peak MiB" candidates counts
row() {  # KIND N RATIO PATH FILE [EXTRA...]
  local kind=$1 n=$2 ratio=$3 path=$4 file=$5
  shift 5
  read -r wall user peak < <(measure -m 1 10 --below "$ratio" --below-path "$path" "$@" "$file")
  { read -r counts; read -r share; } < <(counts_of "$work/out.json")
  local same="-"
  if [ -n "${reference:-}" ]; then
    [ "$counts" = "$reference" ] && same=same || same=DIFFER
  else
    reference=$counts
  fi
  printf '%-7s %9d %6s %-10s %9.2f %9.2f %9s %10s %s\n' "$kind" "$n" "$ratio" "$path" \
    "$wall" "$user" "$peak" "$share" "$same"
}

for n in $SIZES; do
  for kind in $KINDS; do
    file=$work/$kind-$n.txt
    make_series "$kind" "$n" "$file"
    for ratio in $RATIOS; do
      reference=""
      row "$kind" "$n" "$ratio" auto "$file"
      row "$kind" "$n" "$ratio" search "$file"
      if [ "$n" -le "$ALL_PAIRS_UP_TO" ]; then
        row "$kind" "$n" "$ratio" all-pairs "$file"
      fi
    done
    rm -f "$file"
  done
done
if [ "${HUGE:-0}" = 1 ]; then
  file=$work/henon-huge.txt
  make_series henon 10000000 "$file"
  reference=""
  row henon 10000000 0.01 auto "$file"
fi
