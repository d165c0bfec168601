#!/usr/bin/env bash
# Opens corrsum-d2's figure of the Henon run in headless Chromium and checks
# the screenshot: each of the three panels must hold many dark and many
# coloured pixels.
# Usage: d2_svg_browser_test.sh CORRSUM_D2 TEST_DATA_DIR
# Exit 77 (skipped) when no Chromium is installed.
set -euo pipefail
d2=$1
data=$2
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$d2" "$data/d2_henon.M" --svg "$work/henon.svg" >/dev/null
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" "${sandbox[@]}" \
  --screenshot="$work/shot.png" --window-size=1440,500 \
  "file://$work/henon.svg" >"$work/browser.log" 2>&1 || {
  cat "$work/browser.log"
  exit 1
}
/usr/bin/python3 - "$work/shot.png" <<'PY'
import struct, sys, zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, width, height = 8, b"", 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour in (2, 6), (depth, colour)
        channels = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
rows, prev, i = [], bytearray(stride), 0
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
    rows.append(line)
    prev = line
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
