#!/usr/bin/env bash
# The P_E table of Mirel Sealed: version 2, version 1 and a uniform +-1 simulator at 100, 50 and
# 25 % of each crop's version 2 room, against colour SPAM features and an FLD ensemble
# (detector.py), with the RS and SPA AUC beside them; 415 crops of 17 photographs, split by photo.
#
# Usage: detector_run.sh BUILD_DIR [WORK_DIR]   (WORK_DIR defaults to /tmp/mirel-detector)
# Needs BUILD_DIR/bench/embed_crops, apt-get (for the photos) and Debian's python3 with numpy and
# Pillow. About 45 minutes on two loaded cores.
set -euo pipefail
build=$(cd "${1:?usage: detector_run.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-/tmp/mirel-detector}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bench/embed_crops" ] || { echo "detector_run.sh: build $build/bench/embed_crops first" >&2; exit 1; }
mkdir -p "$work"/{debs,pkg}
cd "$work"
for pkg in lomiri-wallpapers-16.04 lomiri-wallpapers-20.04; do
  if [ ! -d "pkg/$pkg" ]; then
    (cd debs && { apt-get download "$pkg" >/dev/null 2>&1 || { apt-get update -qq && apt-get download "$pkg" >/dev/null; }; })
    dpkg-deb -x debs/"$pkg"_*.deb "pkg/$pkg"
  fi
done
# Photographs only: umang_by_Abhishek_Mudgal is a colour gradient, and the 20.04 set's others are drawings.
photos=()
for jpg in pkg/lomiri-wallpapers-16.04/usr/share/backgrounds/*.jpg; do
  [ "$(basename "$jpg")" = umang_by_Abhishek_Mudgal.jpg ] || photos+=("$work/$jpg")
done
for name in Fossa_by_Jasper_Roks Infinite-Sea_by_Aury88 Kleiber_by_Lukas_Baubkus; do
  photos+=("$work/pkg/lomiri-wallpapers-20.04/usr/share/backgrounds/$name.jpg")
done
rm -f "$work"/crops/*.raw
/usr/bin/python3 "$here/detector.py" "$build" "$work/crops" "${photos[@]}"
