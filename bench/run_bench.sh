#!/usr/bin/env bash
# The benchmarks: the counting engine, the decimal conversion, corrsum-d2,
# corrsum-count (also beside an earlier commit's), the surrogates and the
# Python module, then the whole program on the full run (5000 Henon values,
# lag 1, dimensions 1 to 10) on one thread and on all, several times each,
# with the median wall time, the peak resident memory, and the median
# processor time and page faults.
#
#   bash bench/run_bench.sh            RUNS=11 bash bench/run_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-bench}
RUNS=${RUNS:-7}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCORRSUM_BENCH=ON >/dev/null
cmake --build "$BUILD" --target engine_bench decimal_bench d2_bench surrogates_bench count_reference_bench below_choice_bench corrsum corrsum-d2 corrsum-count -j"$(nproc)" >/dev/null

echo "== Counting engine ($(nproc) processors available)"
"$BUILD/bench/engine_bench" --benchmark_color=false

echo
echo "== Decimal conversion"
"$BUILD/bench/decimal_bench" --benchmark_color=false

echo
echo "== corrsum-d2 on a 10-dimension results file"
"$BUILD/bench/d2_bench" --benchmark_color=false

echo; echo "== corrsum-count: Henon series, dimensions 1 to 10, one thread and all"
bash bench/count_bench.sh "$BUILD"

echo; echo "== corrsum-count now beside corrsum-count before the shared libraries (same series and counts, alternating runs)"
bash bench/count_baseline_bench.sh "$BUILD"

echo; echo "== corrsum-count --below: the search beside every pair (LONG=1, HUGE=1: 10^6, 10^7 values)"
bash bench/bounded_bench.sh "$BUILD"
echo; echo "== corrsum-count --below-path auto: the path it takes against the times of both (one thread)"
bash bench/below_choice_bench.sh "$BUILD"

echo
echo "== Surrogates: 39 of 5000 Henon values, and the engine counting the data (dimensions 1 to 10)"
"$BUILD/bench/surrogates_bench" --benchmark_color=false
echo; echo "== corrsum-count --surrogates 39, the real process, beside the data alone"
bash bench/surrogates_process_bench.sh "$BUILD"

echo
/usr/bin/python3 bench/python_bench.py --build "$BUILD" --dask
echo
echo "== Whole program: henon.dat, lag 1, dimensions 1 to 10, $RUNS runs each"
program=$(realpath "$BUILD/corrsum")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -f examples/henon.dat ]; then
  cp examples/henon.dat "$work/henon.dat"
else
  # The x component of the Henon map, a = 1.4, b = 0.3.
  awk 'BEGIN { x = 0.1; y = 0; for (i = 0; i < 5000; i++) {
         n = 1 - 1.4 * x * x + y; y = 0.3 * x; x = n; printf "%.15f\n", x } }' \
      >"$work/henon.dat"
fi
cd "$work"

printf 'henon.dat\n1\n1 10\n' >dialogue.txt

# Prints "seconds kilobytes" for one run; CORRSUM_THREADS as exported.
measure() {
  if [ -x /usr/bin/python3 ]; then
    # The clock around the program alone (a shell's date and time around it
    # add a millisecond or two), the peak of the one child.
    /usr/bin/python3 - "$program" <<'EOF'
import resource, subprocess, sys, time
with open("dialogue.txt", "rb") as dialogue, open("console.txt", "wb") as out:
    start = time.perf_counter()
    subprocess.run([sys.argv[1]], stdin=dialogue, stdout=out, check=False)
    seconds = time.perf_counter() - start
# And the child's processor time in user and kernel mode and its minor page
# faults: what the threads cost beyond the count, where the machine is
# shared and the clock is not to be trusted.
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{seconds:.4f} {usage.ru_maxrss} {usage.ru_utime:.4f} {usage.ru_stime:.4f} {usage.ru_minflt}")
EOF
  elif [ -x /usr/bin/time ]; then
    # The clock in milliseconds (time's own has hundredths of a second only),
    # the peak from time.
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f '%M' -o stats.txt "$program" <dialogue.txt >console.txt
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(cat stats.txt)"
  else
    # Without GNU time: the clock, and the high-water mark from /proc sampled
    # while the program runs (it only grows, so the last sample is close to
    # the peak).
    local start end peak=0 pid hwm
    start=$(date +%s.%N)
    "$program" <dialogue.txt >console.txt &
    pid=$!
    while hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null) &&
      [ -n "$hwm" ]; do
      [ "$hwm" -gt "$peak" ] && peak=$hwm
      sleep 0.002
    done
    wait "$pid"
    end=$(date +%s.%N)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $peak"
  fi
}

: >reference.M
for threads in 1 default; do
  if [ "$threads" = default ]; then
    unset CORRSUM_THREADS
  else
    export CORRSUM_THREADS=$threads
  fi
  : >runs.txt
  for _ in $(seq "$RUNS"); do
    measure >>runs.txt
  done
  if ! grep -q '^Saved file henon.M' console.txt; then
    echo "the run did not end with its results file:" >&2
    cat console.txt >&2
    exit 1
  fi
  # The results file is the same on every number of threads.
  if [ -s reference.M ]; then
    cmp -s reference.M henon.M || { echo "results differ by threads" >&2; exit 1; }
  else
    cp henon.M reference.M
  fi
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "threads: $threads"
  echo "  wall times (s): $(cut -d' ' -f1 runs.txt | tr '\n' ' ')"
  echo "  median wall time: $(cut -d' ' -f1 runs.txt | median) s"
  echo "  peak resident memory: $(cut -d' ' -f2 runs.txt | sort -n | tail -1) KiB"
  if [ "$(awk '{ print NF }' runs.txt | sort -u)" = 5 ]; then
    echo "  median user, system time (s) and minor page faults:" \
      "$(cut -d' ' -f3 runs.txt | median) $(cut -d' ' -f4 runs.txt | median)" \
      "$(cut -d' ' -f5 runs.txt | median)"
  fi
  cut -d' ' -f1 runs.txt | median >"median.$threads"
done
# The speed-up of all threads over one, from the two medians.
awk -v one="$(cat median.1)" -v all="$(cat median.default)" 'BEGIN {
  printf "one thread %.1f ms, all threads %.1f ms: %.1fx\n",
         1000 * one, 1000 * all, (all > 0 ? one / all : 0) }'
[ -x /usr/bin/python3 ] || [ -x /usr/bin/time ] ||
  echo "(no python3 or /usr/bin/time: apt-get install python3 gives exact figures)"
