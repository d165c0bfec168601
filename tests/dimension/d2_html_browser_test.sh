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
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium not installed: skipped"
  exit 77
fi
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
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
options=(--headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --host-resolver-rules="MAP * ~NOTFOUND" --user-data-dir="$work/profile"
  "${sandbox[@]}")
timeout 120 "$browser" "${options[@]}" --dump-dom "file://$page" \
  >"$work/dom.html" 2>"$work/browser.log" || {
  cat "$work/browser.log"
  exit 1
}
timeout 120 "$browser" "${options[@]}" --screenshot="$work/shot.png" \
  --window-size=1500,1400 "file://$page" >>"$work/browser.log" 2>&1 || {
  cat "$work/browser.log"
  exit 1
}
/usr/bin/python3 - "$work/dom.html" "$work/shot.png" "$work/report.txt" <<'PY'
import re, struct, sys, zlib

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

data = open(sys.argv[2], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        channels = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
prev, i, coloured = bytearray(stride), 0, 0
for _ in range(height):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - channels] if x >= channels else 0
        b, c = prev[x], prev[x - channels] if x >= channels else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(0, stride, channels):
        r, g, b = line[x:x + 3]
        if max(r, g, b) - min(r, g, b) > 60: coloured += 1
    prev = line
print(f"screenshot {width}x{height}: {coloured} coloured pixels")
assert coloured > 3000, "the figure is not drawn"
print("page rendered: inline figure, every section, no outside resource")
PY
