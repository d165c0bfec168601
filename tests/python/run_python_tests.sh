#!/usr/bin/env bash
# Installs the Python module as a user would (pip, no index, Debian's Python
# packages only) into a fresh virtual environment in the build tree, then runs
# its tests there.
#   run_python_tests.sh BUILD_DIR SOURCE_DIR CORRSUM_BINARY [CORRSUM_COUNT_BINARY
#                       [CORRSUM_D2_BINARY]]
set -euo pipefail
build=$1
source=$2
export CORRSUM_BINARY=$3
# Without corrsum-count its comparisons are skipped.
export CORRSUM_COUNT_BINARY=${4:-}
# Without corrsum-d2 the comparisons of corrsum.d2 with it are skipped.
export CORRSUM_D2_BINARY=${5:-}

venv=$build/python/venv
# No bytecode caches in the source tree.
export PYTHONDONTWRITEBYTECODE=1
rm -rf "$venv"
# Debian's interpreter: the first python3 on PATH may lack Debian's packages.
/usr/bin/python3 -m venv --system-site-packages "$venv"
# Only what Debian installed: no index, no extra wheel directories.
env -u PIP_FIND_LINKS CORRSUM_PYTHON_BUILD="$build/python" CORRSUM_JOBS=4 \
  "$venv/bin/pip" install --no-build-isolation --no-index --quiet "$source/python"
# Outside the source tree, so that the installed module is the one imported.
cd "$build/python"
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$source/tests/python"
