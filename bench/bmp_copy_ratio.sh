#!/usr/bin/env bash
# The 666 encode of 1 MB into the 6000 x 4000 BMP beside a durable copy of that BMP (dd, fsync),
# in one run, alternating, with the median of each and their ratio. Also the BMP read and write
# alone (bmp_bench), when built.
#   bench/bmp_copy_ratio.sh [BUILD_DIR] [ROUNDS]   (default: build, 7; photos from
#   MIREL_BENCH_DIR or /tmp/mirel-photos, made by shared/bench/photos.sh)
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
photos=${MIREL_BENCH_DIR:-/tmp/mirel-photos}
cli="$build/cli/mirel-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
[ -f "$photos/L.bmp" ] || { echo "missing $photos/L.bmp (made by shared/bench/photos.sh)" >&2; exit 1; }
# Beside the photo, so both writes go to the same file system.
work=$(mktemp -d "$photos/.bmp-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom >"$work/data.bin"

seconds() {  # command...: wall seconds of one run
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s%N)
    echo "$(((end - start) / 1000))" | awk '{printf "%.4f\n", $1 / 1e6}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: >"$work/copy.times"
: >"$work/encode.times"
for _ in $(seq "$rounds"); do
    rm -f "$work/copy.bmp" "$work/out.bmp"
    seconds dd if="$photos/L.bmp" of="$work/copy.bmp" bs=1M conv=fsync >>"$work/copy.times"
    seconds "$cli" encode -q --method 666 "$photos/L.bmp" "$work/data.bin" "$work/out.bmp" >>"$work/encode.times"
done
copy=$(median <"$work/copy.times")
encode=$(median <"$work/encode.times")
echo "durable copy (dd bs=1M conv=fsync): median $copy s of $rounds"
echo "666 encode of 1 MB into L.bmp:      median $encode s of $rounds"
awk -v e="$encode" -v c="$copy" 'BEGIN {printf "ratio: %.2fx (target <= 2.00x)\n", e / c}'

if [ -x "$build/bench/bmp_bench" ]; then
    echo "== BMP read and write alone"
    MIREL_BENCH_DIR="$photos" "$build/bench/bmp_bench" --benchmark_filter='BM_(Read|Write)BMP24'
fi
