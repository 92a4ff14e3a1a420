#!/usr/bin/env bash
# Output size of Mirel Sealed in JPEG coefficients against its carrier, over the steganalysis
# crops jpeg_run.sh made (cjpeg covers at quality 75 and 95): each cover sealed at one payload
# the way encode writes it, and the ratio output / cover reported (median, worst, how many above
# 1.02).
#
# Usage: jpeg_size.sh BUILD_DIR [WORK_DIR] [BPNZAC]   (jpeg_run.sh's WORK_DIR; 0.10 by default)
set -euo pipefail
build=$(cd "${1:?usage: jpeg_size.sh BUILD_DIR [WORK_DIR] [BPNZAC]}" && pwd)
work=${2:-/tmp/mirel-jpeg-steganalysis}
rate=${3:-0.10}
embed=$build/bench/jpeg_embed
[ -x "$embed" ] || { echo "jpeg_size.sh: build $embed first" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for q in 75 95; do
  for cover in "$work"/q$q/cover/*.jpg; do
    seed=$(cksum <<<"$(basename "$cover" .jpg)" | cut -d' ' -f1)
    "$embed" mirel "$cover" "$out/stego.jpg" "$rate" "$seed" 2>/dev/null || continue
    echo "$q $(stat -c %s "$cover") $(stat -c %s "$out/stego.jpg") $(basename "$cover")"
  done
done | awk -v rate="$rate" '
  { r = $3 / $2; ratio[$1, ++n[$1]] = r; if (r > worst[$1]) { worst[$1] = r; name[$1] = $4 } if (r > 1.02) over[$1]++ }
  END {
    for (q in n) {
      m = n[q]; for (i = 1; i <= m; i++) s[i] = ratio[q, i]
      for (i = 2; i <= m; i++) { v = s[i]; for (j = i - 1; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]; s[j + 1] = v }
      printf "q%s at %s bpnzac: %d crops, median %+.2f %%, worst %+.2f %% (%s), %d above +2 %%\n",
             q, rate, m, 100 * (s[int((m + 1) / 2)] - 1), 100 * (worst[q] - 1), name[q], over[q] + 0
    }
  }'
