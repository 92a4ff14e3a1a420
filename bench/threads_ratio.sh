#!/usr/bin/env bash
# The work pool under a narrowed CPU set, with whole runs of the command line on a 4000 x 3000
# picture sealed with 300 KB:
#   1. decode on 3 processors with MIREL_THREADS=8 beside MIREL_THREADS=3 (more threads than
#      processors must cost nothing);
#   2. with a baseline build (the code before the pool): sealed encode and decode on 2 and on 8
#      processors, this build beside that one, each picking its own number of threads.
# Runs alternate A B A B ...; each line gives the median wall seconds of A and B and the median
# of the pairs' A/B ratios.
#   bench/threads_ratio.sh [BUILD_DIR] [BASELINE_MIREL_CLI] [ROUNDS]   (default: build, none, 9)
# Needs ImageMagick's convert and taskset (util-linux), and 8 processors in this CPU set.
set -euo pipefail
build=${1:-build}
baseline=${2:-}
rounds=${3:-9}
cli="$build/cli/mirel-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no baseline program $baseline" >&2; exit 1; }
command -v convert >/dev/null && command -v taskset >/dev/null || { echo "needs convert and taskset" >&2; exit 1; }

# The first N processors of this process's CPU set, as a list taskset takes.
allowed=()
IFS=, read -ra ranges <<<"$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)"
for range in "${ranges[@]}"; do
    if [[ $range == *-* ]]; then
        for ((c = ${range%-*}; c <= ${range#*-}; ++c)); do allowed+=("$c"); done
    else
        allowed+=("$range")
    fi
done
first() { local IFS=,; echo "${allowed[*]:0:$1}"; }
[ "${#allowed[@]}" -ge 8 ] || { echo "this CPU set has ${#allowed[@]} processors; 8 are needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mirel-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "benchmark passphrase" >"$work/P"
head -c 300000 /dev/urandom >"$work/data.bin"
convert -size 4000x3000 -seed 7 plasma:fractal "$work/big.png"
"$cli" encode -q -m sealed --passphrase-file "$work/P" "$work/big.png" "$work/data.bin" "$work/sealed.png"

seconds() {  # command...: wall seconds of one run
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s%N)
    awk -v ns="$((end - start))" 'BEGIN {printf "%.4f\n", ns / 1e9}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# pair LABEL 'A command' 'B command': alternating runs, medians and the median ratio.
pair() {
    local label=$1 a=$2 b=$3 ta tb
    : >"$work/a" && : >"$work/b" && : >"$work/ratio"
    eval "$a" >/dev/null 2>&1 && eval "$b" >/dev/null 2>&1  # warm-up, not counted
    for _ in $(seq "$rounds"); do
        ta=$(seconds bash -c "$a") && tb=$(seconds bash -c "$b")
        echo "$ta" >>"$work/a" && echo "$tb" >>"$work/b"
        awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.4f\n", a / b}' >>"$work/ratio"
    done
    printf '%-50s A %6.3f s  B %6.3f s  A/B %.3f\n' "$label" "$(median <"$work/a")" "$(median <"$work/b")" \
        "$(median <"$work/ratio")"
}

decode() {  # program: the sealed picture's decode
    echo "$1 decode -q --overwrite -o '$work/out.bin' --passphrase-file '$work/P' '$work/sealed.png'"
}
encode() {
    echo "$1 encode -q --overwrite -m sealed --passphrase-file '$work/P' '$work/big.png' '$work/data.bin' '$work/out.png'"
}

echo "== $rounds pairs each; A/B < 1 is A faster"
three=$(first 3)
pair "decode on cpus $three, 8 threads (A) / 3 (B)" \
    "MIREL_THREADS=8 taskset -c $three $(decode "$cli")" "MIREL_THREADS=3 taskset -c $three $(decode "$cli")"
if [ -n "$baseline" ]; then
    for n in 2 8; do
        cpus=$(first "$n")
        pair "encode on $n cpus, this build (A) / baseline (B)" \
            "env -u MIREL_THREADS taskset -c $cpus $(encode "$cli")" "taskset -c $cpus $(encode "$baseline")"
        pair "decode on $n cpus, this build (A) / baseline (B)" \
            "env -u MIREL_THREADS taskset -c $cpus $(decode "$cli")" "taskset -c $cpus $(decode "$baseline")"
    done
fi
