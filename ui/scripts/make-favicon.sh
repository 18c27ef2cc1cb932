#!/bin/sh
# Regenerates public/favicon.png: a light-grey S on transparency, 128×128, 8-bit grey + alpha.
set -e
cd "$(dirname "$0")/.."
convert -size 128x128 xc:none -fill '#d4d4d8' -font DejaVu-Sans-Bold -pointsize 120 -gravity center \
  -annotate +0+4 'S' -colorspace Gray -depth 8 -define png:color-type=4 public/favicon.png
