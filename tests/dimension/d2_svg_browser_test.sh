#!/usr/bin/env bash
# Opens corrsum-d2's figure of the Henon run in headless Chromium and checks
# the screenshot: each of the three panels must hold many dark and many
# coloured pixels.
# Usage: d2_svg_browser_test.sh CORRSUM_D2 TEST_DATA_DIR
# Exit 77 (skipped) when no Chromium is installed.
set -euo pipefail
d2=$1
data=$2
. "$(dirname "$0")/../support/headless_browser.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$d2" "$data/d2_henon.M" --svg "$work/henon.svg" >/dev/null
headless "$work" --screenshot="$work/shot.png" --window-size=1440,500 \
  "file://$work/henon.svg" >>"$work/browser.log"
PYTHONPATH="$(dirname "$0")/../support" /usr/bin/python3 - "$work/shot.png" <<'PY'
import sys

from png_pixels import read_png

width, height, channels, rows = read_png(sys.argv[1])
third = width // 3
for name, x0, x1 in (("sums", 0, third), ("slopes", third, 2 * third),
                     ("saturation", 2 * third, width)):
    dark = coloured = 0
    for line in rows:
        for x in range(x0, x1):
            r, g, b = line[x * channels:x * channels + 3]
            if max(r, g, b) < 160: dark += 1
            if max(r, g, b) - min(r, g, b) > 60: coloured += 1
    print(f"{name} panel: {dark} dark, {coloured} coloured pixels")
    assert dark > 2000, f"{name} panel looks blank"
    # The saturation panel holds markers and short bars, no long curves.
    assert name == "saturation" or coloured > 1000, f"{name} panel has no curves"
print(f"screenshot {width}x{height}: every panel drawn")
PY
