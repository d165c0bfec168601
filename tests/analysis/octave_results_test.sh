#!/usr/bin/env bash
# The results file as a real consumer reads it: GNU Octave sources it and
# checks the scalars, the 100x1 level grid and the n x 1 count column against
# the file's own lines and against the pair totals of each dimension.
#   octave_results_test.sh CORRSUM_BINARY SOURCE_DIR
set -euo pipefail
corrsum=$1
source_dir=$2
command -v octave-cli >/dev/null || { echo "octave-cli not installed (make test-deps)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -n 1200 "$source_dir/examples/henon.dat" > short.dat
cp "$source_dir/examples/henon.dat" henon.dat

check() {  # name lag dim1 dim2 np
  local name=$1 lag=$2 dim1=$3 dim2=$4 np=$5
  printf '%s.dat\n%s\n%s %s\n' "$name" "$lag" "$dim1" "$dim2" | "$corrsum" > /dev/null
  # The counts as the file's own lines hold them, one number a line.
  awk '/^ceps=\[/{on=1; next} /^ \];/{on=0} on && NF {print $1}' "$name.M" | tr -d '\r' > counts.txt
  octave-cli --no-gui --norc -q --eval "
    evalc('source(\"$name.M\")');
    k = $dim2 - $dim1 + 1;
    ok = isequal([lag dim1 dim2], [$lag $dim1 $dim2]);
    ok = ok && isequal(size(levels), [100 1]) && levels(100) == 8;
    ok = ok && abs(levels(1) - 0.0015060661729141) < 1e-17 && all(diff(levels) > 0);
    ok = ok && isequal(size(ceps), [100*k 1]) && isequal(ceps, load('counts.txt'));
    C = reshape(ceps, k, 100);
    for d = 1:k
      nj = $np - ($dim1 + d - 1) * $lag;
      ok = ok && sum(C(d, :)) == nj * (nj - 1) / 2;
    end
    if ok, exit(0); else, disp('mismatch in $name.M'); exit(1); end"
}

check henon 1 1 10 5000   # ten dimensions: an empty line after the 700th count
check short 2 2 9 1200    # eight dimensions
check short 1 3 3 1200
echo "octave read every results file"
