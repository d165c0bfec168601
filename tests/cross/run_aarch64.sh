#!/usr/bin/env bash
# Runs the 64-bit ARM build under qemu-aarch64 beside the native build and
# requires the same bytes from both: the corrsum dialogue on the example
# series (dimensions 1 to 10), corrsum-d2 on its results file, corrsum-count
# (--corrsum and other scales and norms), and a sample of the differential
# cases.
#   run_aarch64.sh NATIVE_BUILD ARM_BUILD [SAMPLE]
# SAMPLE: every SAMPLE-th fixed differential case (default 8).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
native=$(cd "$1" && pwd)
arm=$(cd "$2" && pwd)
sample=${3:-8}
sysroot=/usr/aarch64-linux-gnu

command -v qemu-aarch64 >/dev/null ||
  { echo "run_aarch64: qemu-aarch64 not found (Debian package qemu-user)" >&2; exit 1; }
for program in corrsum corrsum-d2 corrsum-count; do
  for dir in "$native" "$arm"; do
    [ -x "$dir/$program" ] || { echo "run_aarch64: $dir/$program is missing" >&2; exit 1; }
  done
done

# shellcheck source=../support/example_session.sh
source "$source_dir/tests/support/example_session.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corrsum-aarch64.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# An executable that runs an ARM program under the emulator, for tools that
# take a program path.
wrap() {
  local program=$1 wrapper=$scratch/bin/$1
  mkdir -p "$scratch/bin"
  printf '#!/bin/sh\nexec qemu-aarch64 -L %s %s "$@"\n' "$sysroot" "$arm/$program" >"$wrapper"
  chmod +x "$wrapper"
}
for program in corrsum corrsum-d2 corrsum-count; do wrap "$program"; done

# The example session, in a folder of its own per build.
session() {
  local bin=$1 dir=$2
  example_session "$source_dir" "$bin" "$dir" || return 1
  (
    cd "$dir" || exit 1
    "$bin/corrsum-count" --corrsum --dims 1 10 --threads 2 --quiet henon.dat \
      >count.json 2>>errors.txt
    echo "corrsum-count $?" >>status.txt
    # The other scales (the centred one takes the mean in extended precision)
    # and norms, the Theiler window and the separation table.
    "$bin/corrsum-count" --norm max --theiler 5 --stp --dims 1 4 --quiet henon.dat \
      >count-max.json 2>>errors.txt
    echo "corrsum-count $?" >>status.txt
    "$bin/corrsum-count" --scale raw --lag 3 --dims 1 20 --format csv --quiet henon.dat \
      >count-raw.csv 2>>errors.txt
    echo "corrsum-count $?" >>status.txt
  )
}
start=$SECONDS
session "$scratch/bin" "$scratch/arm" || { echo "FAIL: cannot set up the session" >&2; exit 1; }
session "$native" "$scratch/native" || { echo "FAIL: cannot set up the session" >&2; exit 1; }
expected_status=$'corrsum 0\ncorrsum-d2 0\ncorrsum-count 0\ncorrsum-count 0\ncorrsum-count 0'
[ "$(cat "$scratch/native/status.txt")" = "$expected_status" ] ||
  fail "native session: $(tr '\n' ' ' <"$scratch/native/status.txt")"
grep -q 'Saved file henon.M' "$scratch/arm/console.txt" || fail "ARM corrsum saved no henon.M"
for file in status.txt console.txt errors.txt henon.M d2.txt henon.svg count.json \
  count-max.json count-raw.csv; do
  cmp -s "$scratch/arm/$file" "$scratch/native/$file" ||
    fail "$file of the ARM build differs from the native build's"
done
echo "example session: $((SECONDS - start)) s"

# A sample of the differential cases: each must agree with the model as the
# native program does, and give the native program's bytes.
start=$SECONDS
/usr/bin/python3 "$source_dir/tests/differential/run_differential.py" \
  --binary "$scratch/bin/corrsum" --reference "$native/corrsum" --sample "$sample" ||
  fail "differential sample"
echo "differential sample: $((SECONDS - start)) s"

[ $failed -eq 0 ] && echo "ARM build under emulation: identical output"
exit $failed
