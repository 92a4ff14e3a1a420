#!/usr/bin/env bash
# The speed ratios kept from earlier rounds, measured in one run on the 6000 x 4000 photo L:
#   PNG encode (our writer) against Pillow's PNG save,
#   a whole 777 decode (mirel-cli, PNG carrier) against one read of the carrier by libpng alone,
#   a 7/8 encode against Pillow's fast octree quantizer with Floyd-Steinberg dithering, in real time
#   and in CPU time.
#   bench/pillow_ratios.sh [BUILD_DIR] [ROUNDS]   (needs the bench targets and mirel-cli built)
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
photos=${MIREL_BENCH_DIR:-/tmp/mirel-photos}
export MIREL_BENCH_DIR=$photos
cli="$build/cli/mirel-cli"
for need in "$cli" "$build/bench/pngtiffjpeg_bench" "$build/bench/palette_bench"; do
    [ -x "$need" ] || { echo "build $need first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom >"$work/data.bin"

# Median real and CPU time in ms of one Google Benchmark entry (its name before any "/" suffix),
# as "REAL CPU".
bench_times() {  # program, name
    "$1" --benchmark_filter="^$2(/|\$)" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null |
        awk -F, -v want="\"$2" 'index($1, want) == 1 && $1 ~ /_median"$/ {print $3, $4}'
}
bench_ms() { bench_times "$@" | cut -d' ' -f1; }  # program, name: the real time
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Python statements over `im` (L.png loaded), timed: the median real and CPU time in ms of the
# rounds, as "REAL CPU".
pillow_times() {  # statements
    /usr/bin/python3 - "$photos/L.png" "$work" "$rounds" "$1" <<'PY'
import sys, time
from PIL import Image
path, work, rounds, body = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
im = Image.open(path).convert("RGB")
im.load()
real, cpu = [], []
for _ in range(rounds):
    start, start_cpu = time.perf_counter(), time.process_time()
    exec(body, {"im": im, "Image": Image, "work": work})
    real.append((time.perf_counter() - start) * 1000)
    cpu.append((time.process_time() - start_cpu) * 1000)
print(sorted(real)[len(real) // 2], sorted(cpu)[len(cpu) // 2])
PY
}
pillow_ms() { pillow_times "$1" | cut -d' ' -f1; }  # statements: the real time
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms() { awk -v v="$1" 'BEGIN {printf "%.0f", v}'; }

png_ours=$(bench_ms "$build/bench/pngtiffjpeg_bench" BM_WritePNG24)
png_pillow=$(pillow_ms 'im.save(work + "/pillow.png")')
echo "PNG encode: ours $(ms "$png_ours") ms, Pillow $(ms "$png_pillow") ms: $(ratio "$png_ours" "$png_pillow")x (target <= 0.50x)"

"$cli" encode -q --method 777 "$photos/L.png" "$work/data.bin" "$work/777.png"
: >"$work/decode.times"
for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    "$cli" decode -q "$work/777.png" -o "$work/out.bin" --overwrite
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) >>"$work/decode.times"
done
decode=$(median <"$work/decode.times")
read_png=$(bench_ms "$build/bench/pngtiffjpeg_bench" BM_LibpngRead)
ours_png=$(bench_ms "$build/bench/pngtiffjpeg_bench" BM_ReadPNG)
echo "777 decode (mirel-cli, PNG): $decode ms; one libpng read: $(ms "$read_png") ms: $(ratio "$decode" "$read_png")x (target <= 0.80x); our PNG read $(ms "$ours_png") ms"

read -r encode78 encode78_cpu < <(bench_times "$build/bench/palette_bench" BM_Encode78)
read -r octree octree_cpu < <(pillow_times 'im.quantize(128, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG)')
echo "7/8 encode: ours $(ms "$encode78") ms, Pillow's octree + dither $(ms "$octree") ms: $(ratio "$encode78" "$octree")x (target <= 0.40x)"
# The same in CPU time (ours: every thread of the process), which other work on the machine
# disturbs less than the real time.
echo "7/8 encode in CPU time: ours $(ms "$encode78_cpu") ms, Pillow's $(ms "$octree_cpu") ms: $(ratio "$encode78_cpu" "$octree_cpu")x"
