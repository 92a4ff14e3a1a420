#!/usr/bin/env bash
# Quantizing the 6000 x 4000 photo L to 128 colours: Mirel's quantizer beside ImageMagick and
# pngquant, in one run, with each result's PSNR against the original.
#   bench/quantize_compare.sh [BUILD_DIR]     (default: build; needs bench/quantize_bench built)
set -euo pipefail
build=${1:-build}
photos=${MIREL_BENCH_DIR:-/tmp/mirel-photos}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timed() {  # label, command...: wall and CPU seconds of one run
    local label=$1
    shift
    /usr/bin/time -f "$label: wall %e s, cpu %U s user + %S s sys, max rss %M KB" "$@" >/dev/null 2>"$work/time" ||
        { cat "$work/time" >&2; return 1; }
    tail -1 "$work/time"
}

echo "== Mirel (Google Benchmark; the call alone, and PPM in -> 8-bit BMP out)"
MIREL_QUANTIZE_OUT="$work/mirel.bmp" "$build/bench/quantize_bench" --benchmark_filter='/L_128'
echo "== the same file-to-file job as one process each"
timed "ImageMagick convert -dither FloydSteinberg -colors 128" \
    /usr/bin/convert "$photos/L.ppm" -dither FloydSteinberg -colors 128 "$work/imagemagick.bmp"
timed "pngquant 128 (PNG in, PNG out)" pngquant --force --output "$work/pngquant.png" 128 "$photos/L.png"

echo "== PSNR against L.ppm (ImageMagick compare -metric PSNR)"
for result in mirel.bmp imagemagick.bmp pngquant.png; do
    psnr=$(/usr/bin/compare -metric PSNR "$photos/L.ppm" "$work/$result" null: 2>&1 || true)
    echo "$result: $psnr dB"
done
