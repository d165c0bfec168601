#!/usr/bin/env bash
# Installs what the tests need beyond the compiler tool chain: GNU Octave (a
# consumer of the results file), Chromium (renders the corrsum-d2 figure) and
# GNU time (the benchmark's memory figure). Debian packages; needs root.
set -euo pipefail

missing=()
command -v octave-cli >/dev/null 2>&1 || missing+=(octave)
command -v chromium >/dev/null 2>&1 || missing+=(chromium)
[ -x /usr/bin/time ] || missing+=(time)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "install-test-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# apt may be busy for a while on a fresh machine.
for attempt in 1 2 3 4 5; do
  if apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    exit 0
  fi
  sleep 10
done
exit 1
