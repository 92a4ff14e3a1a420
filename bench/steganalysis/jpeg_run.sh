#!/usr/bin/env bash
# Steganalysis of Mirel Sealed in JPEG coefficients beside steghide and a uniform +-1 simulator:
# a DCTR detector of our own (jpeg_dctr.py) with an ensemble of Fisher discriminants over grey
# 512x512 JPEG crops at quality 75 and 95, trained and tested on crops of different pictures,
# reporting P_E at 0.05, 0.10 and 0.20 bits per non-zero AC coefficient.
#
# Usage: jpeg_run.sh BUILD_DIR [WORK_DIR]   (WORK_DIR defaults to /tmp/mirel-jpeg-steganalysis)
# Every step skips what WORK_DIR already holds. SKIP_MIREL=1 makes the covers and the other
# methods' sets only (they do not depend on Mirel's code); a later run without it adds Mirel's.
# The table of the last report: nice -n 19 bench/steganalysis/jpeg_run.sh build /tmp/mirel-jpeg-steganalysis-400
# Needs BUILD_DIR/bench/jpeg_embed built, apt-get (for the pictures), ImageMagick, cjpeg,
# steghide, and Debian's python3 with numpy (scripts/setup.sh installs them).
#
# Pictures: every picture of gnome-backgrounds, sway-backgrounds (its largest) and
# ukui-wallpapers, most of them renders rather than photographs, and the photographs of
# lomiri-wallpapers-16.04 and -20.04 (with lomiri-wallpapers' one render), so that real camera
# noise is in the set too. Each is reduced 2x by a 2x2 box average (no JPEG grid is left), made
# grey and cut into at most 16 crops, compressed with cjpeg. Crops tile the picture from its
# top left corner, and where at least 256 pixels are left at the right or bottom edge one more
# crop is taken flush with that edge: it overlaps its neighbour, but the detector only reads each
# crop's central 256x256, and those stay disjoint. Crops with fewer than 2000 non-zero AC
# coefficients at quality 75 (flat gradients) are left out.
# Mirel's fixed part (nonce, header, tags: 568 bits) needs 11360 of them at 0.05 bpnzac, 5680 at
# 0.10 and 2840 at 0.20, so its sets hold the crops with that much texture (the table says how
# many crops each cell holds).
set -euo pipefail
build=$(cd "${1:?usage: jpeg_run.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/mirel-jpeg-steganalysis}
here=$(cd "$(dirname "$0")" && pwd)
embed=$build/bench/jpeg_embed
[ -x "$embed" ] || { echo "jpeg_run.sh: build $embed first" >&2; exit 1; }
command -v steghide >/dev/null || { echo "jpeg_run.sh: steghide is missing (scripts/setup.sh)" >&2; exit 1; }
rates=(0.05 0.10 0.20)
qualities=(75 95)
jobs=${JOBS:-2}

mkdir -p "$work"/{debs,pkg,crops}
cd "$work"

sources=(
  "gnome-backgrounds usr/share/backgrounds/gnome/*.webp"
  "sway-backgrounds usr/share/backgrounds/sway/Sway_Wallpaper_Blue_2048x1536.png"
  "ukui-wallpapers usr/share/backgrounds/*.jpg"
  "ukui-wallpapers usr/share/backgrounds/*.png"
  "lomiri-wallpapers-16.04 usr/share/backgrounds/*.jpg"
  "lomiri-wallpapers-20.04 usr/share/backgrounds/*.jpg"
  "lomiri-wallpapers usr/share/backgrounds/warty-final-ubuntu.png"
)
starts() {  # picture side -> where its crops start along that side
  local side=$1 at=0
  while [ $((at + 512)) -le "$side" ]; do echo $at; at=$((at + 512)); done
  if [ "$side" -ge 512 ] && [ $((side - at)) -ge 256 ]; then echo $((side - 512)); fi
}
for entry in "${sources[@]}"; do
  read -r pkg pattern <<<"$entry"
  if [ ! -d "pkg/$pkg" ]; then
    (cd debs && { apt-get download "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get download "$pkg" >/dev/null; }; })
    dpkg-deb -x debs/"$pkg"_*.deb "pkg/$pkg"
  fi
  for picture in pkg/$pkg/$pattern; do
    name=$(basename "${picture%.*}")
    case $name in vnc-* | umang_by_Abhishek_Mudgal) continue ;; esac  # an icon; a colour gradient
    [ -f "crops/$name.done" ] && continue
    convert "$picture[0]" -auto-orient -colorspace Gray -scale 50% -depth 8 "pgm:crops/$name.reduced"
    read -r w h < <(identify -format '%w %h\n' "pgm:crops/$name.reduced")
    i=0
    for y in $(starts "$h"); do
      for x in $(starts "$w"); do
        [ $i -lt 16 ] && convert "pgm:crops/$name.reduced" -crop "512x512+$x+$y" +repage -depth 8 \
          "crops/$name-$(printf %02d $i).pgm"
        i=$((i + 1))
      done
    done
    rm -f "crops/$name.reduced"
    touch "crops/$name.done"
  done
done

one() {  # quality crop -> every stego version of one crop, and the dumps
  local q=$1 crop=$2 base; base=$(basename "$crop" .pgm)
  local d=q$q
  [ -f "$d/cover/$base.jpg" ] || cjpeg -quality "$q" -outfile "$d/cover/$base.jpg" "$crop"
  local nz; nz=$("$embed" nzac "$d/cover/$base.jpg")
  local seed; seed=$(cksum <<<"$base" | cut -d' ' -f1)
  for r in "${rates[@]}"; do
    [ -n "${SKIP_MIREL:-}" ] || [ -f "$d/mirel-$r/$base.jpg" ] || "$embed" mirel "$d/cover/$base.jpg" "$d/mirel-$r/$base.jpg" "$r" "$seed" 2>/dev/null || true
    [ -f "$d/uniform-$r/$base.jpg" ] || "$embed" uniform "$d/cover/$base.jpg" "$d/uniform-$r/$base.jpg" "$r" "$seed"
    if [ ! -f "$d/steghide-$r/$base.jpg" ] && [ ! -f "$d/steghide-$r/$base.refused" ]; then
      local bytes; bytes=$(awk "BEGIN { print int($r * $nz / 8) }")
      head -c "$bytes" /dev/urandom > "$d/tmp/$base.bin"
      steghide embed -q -f -Z -cf "$d/cover/$base.jpg" -ef "$d/tmp/$base.bin" -sf "$d/steghide-$r/$base.jpg" \
        -p "pass$seed" >/dev/null 2>&1 || touch "$d/steghide-$r/$base.refused"
      rm -f "$d/tmp/$base.bin"
    fi
  done
  for set in cover mirel-{0.05,0.10,0.20} uniform-{0.05,0.10,0.20} steghide-{0.05,0.10,0.20}; do
    [ -f "$d/$set/$base.jpg" ] && [ ! -f "$d/$set/$base.bin" ] && "$embed" dump "$d/$set/$base.jpg" "$d/$set/$base.bin"
  done
  return 0
}
export -f one
export embed
export rates_list="${rates[*]}"

# The crop set is fixed by the quality-75 covers: enough texture for the smallest payload.
mkdir -p q75/cover
for crop in crops/*.pgm; do
  base=$(basename "$crop" .pgm)
  [ -f "q75/cover/$base.jpg" ] || cjpeg -quality 75 -outfile "q75/cover/$base.jpg" "$crop"
  nz=$("$embed" nzac "q75/cover/$base.jpg")
  [ "$nz" -ge 2000 ] || { rm -f "$crop" "q75/cover/$base.jpg"; }
done
echo "crops: $(ls crops/*.pgm | wc -l) from $(ls crops/*.pgm | sed 's/-[0-9]*\.pgm$//' | sort -u | wc -l) pictures" >&2

for q in "${qualities[@]}"; do
  mkdir -p "q$q"/{cover,tmp} "q$q"/{mirel,uniform,steghide}-{0.05,0.10,0.20}
  ls crops/*.pgm | xargs -P "$jobs" -I{} bash -c "rates=($rates_list); $(declare -f one); one $q {}"
done

/usr/bin/python3 "$here/jpeg_dctr.py" "$work"
