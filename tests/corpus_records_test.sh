#!/usr/bin/env bash
# Every third-party image is listed in its folder's SOURCES.md, unchanged since it was copied
# (its git blob), and every listed file is there.
# Usage: corpus_records_test.sh CORPUS_DIR
set -euo pipefail
corpus=$1
command -v git >/dev/null || { echo "FAIL: git is missing: scripts/setup.sh test installs it" >&2; exit 1; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

checked=0
for record in "$corpus"/*/SOURCES.md; do
    folder=$(dirname "$record")
    listed=$(mktemp)
    # Rows of the file table: | `file` | repository | `path` | `blob` |
    sed -n 's/^| `\([^`]*\)` | [^|]* | `[^`]*` | `\([0-9a-f]*\)` |$/\1 \2/p' "$record" >"$listed"
    [ -s "$listed" ] || fail "$record lists no files"
    while read -r file blob; do
        if [ ! -f "$folder/$file" ]; then
            fail "$folder/$file is listed but missing"
            continue
        fi
        actual=$(git hash-object "$folder/$file")
        if [ "${actual:0:${#blob}}" = "$blob" ]; then
            checked=$((checked + 1))
        else
            fail "$folder/$file changed: blob $actual, recorded $blob"
        fi
    done <"$listed"
    while IFS= read -r path; do
        file=${path#"$folder"/}
        grep -qxF "$file" <(cut -d' ' -f1 "$listed") || fail "$path is not listed in $record"
    done < <(find "$folder" -type f ! -name SOURCES.md | sort)
    rm -f "$listed"
done
echo "$checked files match their records"
[ "$failures" -eq 0 ]
