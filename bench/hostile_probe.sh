#!/usr/bin/env bash
# Small hostile files against the cost target of a probe: no file under 64 KB may take more than
# 3 CPU seconds, or more memory than 3.5 bytes per pixel its header declares plus 128 MB. Makes
# the files (bench/hostile/make_hostile.py), probes each once and prints CPU seconds, peak memory
# and the verdict. Larger files are measured too and marked as outside the target.
#   bench/hostile_probe.sh [BUILD_DIR] [EXTRA_FILE WIDTH HEIGHT]...
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/mirel-cli"
[ -x "$cli" ] || { echo "build $cli first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/hostile/make_hostile.py" "$work"
while [ $# -ge 3 ]; do
    cp "$1" "$work/" && echo "$(basename "$1") $2 $3" >>"$work/MANIFEST"
    shift 3
done

printf '%-26s %8s %12s %7s %9s %9s  %s\n' file bytes "declared px" "cpu s" "rss MB" "limit MB" verdict
failed=0
while read -r name width height; do
    file="$work/$name"
    bytes=$(stat -c %s "$file")
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$cli" probe "$file" >/dev/null 2>&1 || true
    read -r user sys rss < <(tail -n 1 "$work/time")
    verdict=$(awk -v u="$user" -v s="$sys" -v r="$rss" -v w="$width" -v h="$height" -v b="$bytes" 'BEGIN {
        cpu = u + s; mb = r / 1024; limit = (3.5 * w * h) / 1048576 + 128
        v = (cpu <= 3 && mb <= limit) ? "ok" : "OVER"
        if (b >= 65536) v = v " (not under 64 KB)"
        printf "%.2f %.0f %.0f %s", cpu, mb, limit, v }')
    read -r cpu mb limit rest <<<"$verdict"
    printf '%-26s %8d %12d %7s %9s %9s  %s\n' "$name" "$bytes" "$((width * height))" "$cpu" "$mb" "$limit" "$rest"
    case $rest in OVER) failed=1 ;; esac
done <"$work/MANIFEST"
exit $failed
