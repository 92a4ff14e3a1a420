#!/usr/bin/env bash
# Steganalysis of Mirel Sealed beside 777: RS analysis and sample-pair analysis on real photos,
# clean against 0.05 and 0.25 hidden bits per sample, and the AUC of each detector.
#
# Usage: run.sh BUILD_DIR [WORK_DIR]   (WORK_DIR defaults to /tmp/mirel-steganalysis)
# Needs BUILD_DIR/bench/sealed_embed and BUILD_DIR/cli/mirel-cli built, apt-get (for the photos),
# ImageMagick, and Debian's python3 with numpy and Pillow (scripts/setup.sh installs them).
# The photos come from Debian's wallpaper packages, downscaled to about one megapixel.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/mirel-steganalysis}
here=$(cd "$(dirname "$0")" && pwd)
embed=$build/bench/sealed_embed
cli=$build/cli/mirel-cli
for tool in "$embed" "$cli"; do
  [ -x "$tool" ] || { echo "run.sh: build $tool first" >&2; exit 1; }
done
rates=(0.05 0.25)

mkdir -p "$work"/{debs,pkg,clean,tmp}
cd "$work"

# Photographs only: the packages' drawings and gradients are left out.
sources=(
  "lomiri-wallpapers-16.04 usr/share/backgrounds/*.jpg"
  "lomiri-wallpapers-20.04 usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"
  "mate-backgrounds usr/share/backgrounds/mate/nature/*.jpg"
)
for entry in "${sources[@]}"; do
  read -r pkg pattern <<<"$entry"
  if [ ! -d "pkg/$pkg" ]; then
    (cd debs && { apt-get download "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get download "$pkg" >/dev/null; }; })
    dpkg-deb -x debs/"$pkg"_*.deb "pkg/$pkg"
  fi
  for jpg in pkg/$pkg/$pattern; do
    name=$(basename "$jpg" .jpg)
    [ "$name" = umang_by_Abhishek_Mudgal ] && continue  # a colour gradient, no photograph
    [ -f "clean/$name.png" ] || convert -define jpeg:size=2400x2400 "$jpg" -auto-orient -filter Lanczos \
      -resize '1000000@>' -strip -depth 8 "PNG24:clean/$name.png"
  done
done

for rate in "${rates[@]}"; do
  mkdir -p "sealed-$rate" "777-$rate"
  for png in clean/*.png; do
    name=$(basename "$png")
    [ -f "sealed-$rate/$name" ] || "$embed" "$png" "sealed-$rate/$name" "$rate" >/dev/null
    if [ ! -f "777-$rate/$name" ]; then
      # The record is 16 bytes, the stored name "payload.bin" and its NUL, then the data.
      read -r w h < <(identify -format '%w %h\n' "$png")
      bytes=$(awk "BEGIN { print int($rate * 3 * $w * $h / 8) - 16 - 12 }")
      head -c "$bytes" /dev/urandom > tmp/payload.bin
      "$cli" encode --method 777 "$png" tmp/payload.bin "777-$rate/$name" 2>/dev/null
    fi
  done
done

/usr/bin/python3 "$here/rs_spa.py" "$work"
