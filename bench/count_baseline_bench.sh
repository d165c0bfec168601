#!/usr/bin/env bash
# corrsum-count of this tree beside corrsum-count of an earlier commit, in
# one run on the same machine, series and counts: Henon series (from
# tools/make_series.py), lag 1, dimensions 1 to 10, every pair, one thread
# and every thread. The runs of
# the two programs alternate, so that a change of the machine's load strikes
# both alike. Prints the median wall time of each, the ratio of the medians
# and that of the fastest runs (now / before: 1.00 or below is no slower; on
# a loaded machine the fastest runs are the steadier figure), and fails when
# the two give different counts.
#
# BASE defaults to 664985a, the last commit before the programs were put on
# one file writer, one reader per format and one estimator library. Its
# corrsum-count is built once (Release, without tests) into
# BUILD/count-baseline-SHA from `git archive`, which leaves the checkout
# alone. Today's program runs with --no-stationarity: the earlier one had no
# stationarity evidence, and the comparison is of the same work.
#
#   bash bench/count_baseline_bench.sh [BUILD]
#   BASE=REV SIZES="20000 50000" RUNS=5 THREADS="1 all" JOBS=N (build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-${BUILD:-build-bench}}
BASE=${BASE:-664985a}
SIZES=${SIZES:-"20000 50000"}
RUNS=${RUNS:-5}
THREADS=${THREADS:-"1 all"}
JOBS=${JOBS:-$(nproc)}

# Outside a git checkout (a source archive) or in a shallow clone there is
# nothing to compare with; the other benchmarks still run.
if ! base_sha=$(git rev-parse --verify --quiet "$BASE^{commit}" 2>/dev/null); then
  echo "skipped: BASE=$BASE is not a commit of this checkout (a source archive, or a shallow clone: fetch it)"
  exit 0
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORRSUM_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target corrsum-count -j"$JOBS" >/dev/null
now=$(realpath "$BUILD/corrsum-count")

base_dir=$(realpath "$BUILD")/count-baseline-${base_sha:0:12}
if [ ! -x "$base_dir/build/corrsum-count" ]; then
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git archive "$base_sha" | tar -x -C "$base_dir/src"
  cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >"$base_dir/configure.log" 2>&1 || {
    cat "$base_dir/configure.log" >&2
    exit 1
  }
  cmake --build "$base_dir/build" --target corrsum-count -j"$JOBS" \
    >"$base_dir/build.log" 2>&1 || {
    tail -30 "$base_dir/build.log" >&2
    exit 1
  }
fi
before="$base_dir/build/corrsum-count"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
largest=0
for n in $SIZES; do [ "$n" -gt "$largest" ] && largest=$n; done
python3 tools/make_series.py henon "$largest" --full >"$work/henon.dat"

# Wall seconds of one run, its JSON to the file given first.
seconds() {
  local out=$1
  shift
  local start=$EPOCHREALTIME
  "$@" >"$out"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "before: ${base_sha:0:12} ($(git log -1 --format=%cs "$base_sha")), now: $(git rev-parse --short=12 HEAD)$(git diff --quiet HEAD -- src || echo ' with changes')"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%8s %8s %12s %12s %11s %11s\n' n threads "before (s)" "now (s)" "now/before" "fastest"
for n in $SIZES; do
  head -n "$n" "$work/henon.dat" >"$work/series.dat"
  for threads in $THREADS; do
    [ "$threads" = all ] && threads=$(nproc)
    common=(--quiet -m 1 10 -t "$threads" "$work/series.dat")
    : >"$work/before.txt"
    : >"$work/now.txt"
    for _ in $(seq "$RUNS"); do
      seconds "$work/before.json" "$before" "${common[@]}" >>"$work/before.txt"
      seconds "$work/now.json" "$now" --no-stationarity "${common[@]}" >>"$work/now.txt"
    done
    /usr/bin/python3 - "$work/before.json" "$work/now.json" <<'PY'
import json, sys

def counts(path):
    return [(d["m"], d["pairs"], d["counts"])
            for d in json.load(open(path))["dimensions"]]

if counts(sys.argv[1]) != counts(sys.argv[2]):
    sys.exit("the two programs count differently")
PY
    b=$(median <"$work/before.txt")
    a=$(median <"$work/now.txt")
    b1=$(sort -n "$work/before.txt" | head -1)
    a1=$(sort -n "$work/now.txt" | head -1)
    awk -v n="$n" -v t="$threads" -v b="$b" -v a="$a" -v b1="$b1" -v a1="$a1" \
      'BEGIN { printf "%8d %8d %12.3f %12.3f %11.2f %11.2f\n", n, t, b, a, a / b, a1 / b1 }'
  done
done
echo "(medians of $RUNS alternating runs each, and the ratio of the fastest; the counts of every dimension agree)"
