#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   bash fuzz/run_fuzzers.sh [SECONDS]     (default 60 seconds per target)
# Fails on any crash, leak, hang (a single input running longer than its
# timeout), memory blow-up or sanitizer report. New inputs go to a working
# corpus in the build directory; the committed seeds stay as they are.
set -euo pipefail

seconds="${1:-60}"
[ -n "$seconds" ] || seconds=60
here="$(cd "$(dirname "$0")" && pwd)"
build="${FUZZ_BUILD:-$here/../build-fuzz}"
cxx="${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}"

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" -j"$(nproc)"

# target  max_len  timeout(s)  -- a whole run stays short with few values;
# corrsum-d2's inputs are whole results files (10 dimensions: 15 KB); the
# surrogates' 512 values at most
targets=(
  "number_field 256 10"
  "free_form 512 10"
  "run 1200 20"
  "d2 20000 20"
  "d2_data 4000 20"
  "count_series 4096 10"
  "surrogates 4098 10"
)

status=0
for entry in "${targets[@]}"; do
  read -r name max_len timeout <<<"$entry"
  work="$build/corpus/$name"
  mkdir -p "$work" "$build/artifacts/$name"
  log="$build/$name.log"
  dict=()
  [ -f "$here/dict/$name.dict" ] && dict=(-dict="$here/dict/$name.dict")
  echo "== $name: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0 \
       UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$build/${name}_fuzzer" "$work" "$here/corpus/$name" "${dict[@]}" \
         -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" \
         -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="$build/artifacts/$name/" >"$log" 2>&1; then
    echo "FAIL $name (log: $log)"
    tail -n 40 "$log"
    status=1
    continue
  fi
  # A sanitizer report that did not stop the target still fails the run.
  if grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    echo "FAIL $name: sanitizer report (log: $log)"
    grep -nE 'ERROR|runtime error:' "$log" | head -n 20
    status=1
    continue
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  echo "ok   $name"
done
exit "$status"
