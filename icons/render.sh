#!/usr/bin/env bash
# Renders the bundle icons from icon.svg. Run by hand after changing the picture and commit the
# results: the build itself needs none of these converters.
# Needs the Debian packages librsvg2-bin, icoutils and icnsutils.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
# PNG-compressed images, 32 first: the size a window icon is normally asked for.
icotool -c -o icon.ico -r "$work/32.png" -r "$work/16.png" -r "$work/24.png" \
  -r "$work/48.png" -r "$work/64.png" -r "$work/256.png"
png2icns icon.icns "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
