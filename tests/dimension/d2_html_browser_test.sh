#!/usr/bin/env bash
# corrsum-d2 --html on a count file of noisy Hénon with surrogates, opened in
# headless Chromium with every host unresolvable: the page must need nothing
# from outside (no src, href or url() but url(#id) in it), the DOM Chromium builds must
# hold the inline figure and each section, and the screenshot must show the
# figure drawn.
# Usage: d2_html_browser_test.sh CORRSUM_COUNT CORRSUM_D2 MAKE_SERIES
# Exit 77 (skipped) when no Chromium is installed.
set -euo pipefail
count=$1
d2=$2
make_series=$3
. "$(dirname "$0")/../support/headless_browser.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$make_series" henon 2000 --full --noise 0.05 >"$work/noisy.txt"
"$count" "$work/noisy.txt" -m 1 8 --surrogates 19 --quiet -o "$work/noisy.json"
"$d2" "$work/noisy.json" --html "$work/report.html" >"$work/report.txt"
page=$work/report.html
# url(#id) refers inside the page (the figure's clip paths).
outside='(src|href)=|url\([^#]'
if grep -Eq "$outside" "$page"; then
  echo "the page refers to something outside it:"
  grep -Eo "$outside[^ >]*" "$page" | head
  exit 1
fi
headless "$work" --dump-dom "file://$page" >"$work/dom.html"
headless "$work" --screenshot="$work/shot.png" --window-size=1500,1400 \
  "file://$page" >>"$work/browser.log"
PYTHONPATH="$(dirname "$0")/../support" /usr/bin/python3 - "$work/dom.html" "$work/shot.png" "$work/report.txt" <<'PY'
import re, sys

from png_pixels import read_png

dom = open(sys.argv[1], encoding="utf-8").read()
report = open(sys.argv[3], encoding="utf-8").read()
figure = re.search(r'<figure id="figure">\s*<svg[^>]*>(.*?)</svg>', dom, re.S)
assert figure, "no inline figure in the DOM"
assert figure.group(1).count("<path") + figure.group(1).count("<polyline") > 5, \
    "the figure has no curves"
for section in ("estimate", "warnings", "per-dimension", "surrogates",
                "parameters", "report"):
    assert f'id="{section}"' in dom, f"no {section} section"
noise = re.search(r"noise = [^\n]*", report).group(0)
assert noise in dom, "the noise line is not on the page"
assert "D2 = none" in dom and "% of the standard deviation" in dom
assert "Surrogate test" in dom and "iaaft" in dom

width, height, channels, rows = read_png(sys.argv[2])
coloured = 0
for line in rows:
    for x in range(0, width * channels, channels):
        r, g, b = line[x:x + 3]
        if max(r, g, b) - min(r, g, b) > 60: coloured += 1
print(f"screenshot {width}x{height}: {coloured} coloured pixels")
assert coloured > 3000, "the figure is not drawn"
print("page rendered: inline figure, every section, no outside resource")
PY
