#!/usr/bin/env bash
# make wheel's wheel installed into a fresh virtual environment, away from the
# source tree, counts a series as the build's corrsum-count does.
# Usage: wheel_test.sh SOURCE_DIR BUILD_DIR CORRSUM_COUNT
set -euo pipefail
source=$1
build=$2
count=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make -s -C "$source" wheel BUILD="$build" WHEEL_DIR="$work/wheel" >"$work/make.log" 2>&1 || {
  tail -30 "$work/make.log"
  exit 1
}
wheel=$(ls "$work"/wheel/corrsum-*.whl)
echo "built $(basename "$wheel")"
# numpy from Debian's packages, nothing from an index.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
env -u PIP_FIND_LINKS "$work/venv/bin/pip" install --no-index --quiet "$wheel"
/usr/bin/python3 "$source/tools/make_series.py" henon 1500 --full >"$work/henon.txt"
"$count" "$work/henon.txt" -m 1 3 --no-stationarity --quiet -o "$work/program.json"
cd "$work"
"$work/venv/bin/python" - "$work/henon.txt" "$work/program.json" <<'PY'
import json, sys
import numpy as np
import corrsum
assert "site-packages" in corrsum.__file__, corrsum.__file__
x = np.loadtxt(sys.argv[1])
c = corrsum.count(x, dims=(1, 3))
program = json.load(open(sys.argv[2]))
assert [d["counts"] for d in program["dimensions"]] == c.counts.tolist()
print(f"installed from the wheel ({corrsum.__version__}): counts as corrsum-count")
PY
