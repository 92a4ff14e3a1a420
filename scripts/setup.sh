#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Does nothing (no apt-get at all) when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins fonts-dejavu-core libgl-dev
  libjpeg-dev libpng-dev libtiff-dev zlib1g-dev libwebp-dev libheif-dev libsodium-dev libzstd-dev libexif-dev libzxcvbn-dev libdeflate-dev
  imagemagick netpbm giflib-tools libgif-dev libtiff-tools libjpeg-turbo-progs pngcheck pngquant
  webp libheif-examples libavif-bin libimage-exiftool-perl steghide
  python3-pil python3-numpy xvfb xauth time xdg-utils
  scdoc librsvg2-bin desktop-file-utils appstream dpkg-dev fakeroot lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
