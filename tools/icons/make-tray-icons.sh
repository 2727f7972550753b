#!/usr/bin/env bash
# Draws the four tray icons (companion/internal/icon/assets/seal-tray-*.ico):
# the circular seal, a deep red disc in a gold ring with the monogram in
# gold, and for "on", "warn" and "bad" a small dot at the lower right. Each
# file holds six 32-bit PNG images of 16, 20, 24, 32, 40 and 48 pixels.
# Needs ImageMagick and Python 3; the files are committed, so the build does
# not run this.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=companion/internal/icon/assets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf

draw() { # tone dot-colour
  local tone=$1 dot=$2
  local args=(-size 384x384 xc:none
    -fill '#D8B25A' -draw 'circle 192,192 192,12'
    -fill '#9E2A1E' -draw 'circle 192,192 192,44'
    -fill '#D8B25A' -font "$font" -pointsize 230 -gravity center -annotate +0+8 'Q')
  if [ -n "$dot" ]; then
    args+=(-fill '#16110D' -draw 'circle 300,300 300,216' -fill "$dot" -draw 'circle 300,300 300,232')
  fi
  convert "${args[@]}" "$work/$tone.png"
  for s in 16 20 24 32 40 48; do
    convert "$work/$tone.png" -filter Lanczos -resize ${s}x${s} "PNG32:$work/$tone-$s.png"
  done
  python3 - "$out/seal-tray-$tone.ico" "$work/$tone"-{16,20,24,32,40,48}.png <<'PY'
import struct, sys
dest, files = sys.argv[1], sys.argv[2:]
images = [open(f, 'rb').read() for f in files]
sizes = [struct.unpack('>II', img[16:24])[0] for img in images]
head = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
entries, body = b'', b''
for size, img in zip(sizes, images):
    entries += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(img), offset)
    offset += len(img)
    body += img
open(dest, 'wb').write(head + entries + body)
PY
}
draw on '#7FD48A'
draw warn '#F7B90A'
draw bad '#F0736B'
draw off ''
