#!/usr/bin/env bash
# Draws the program's PNG icons from its SVG (needs rsvg-convert, package
# librsvg2-bin). The PNGs are kept in the repository, so building and
# packaging need no SVG renderer; run this again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
id=io.github.norvane.Norvane
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$size"
  rsvg-convert --width "$size" --height "$size" "$id.svg" -o "$size/$id.png"
done
