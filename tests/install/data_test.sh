#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo pass their validators, and the metainfo's newest
# release is the project's version. Usage: data_test.sh DATA_DIR VERSION
set -euo pipefail
data=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# It fails on errors only; warnings count here too.
report=$(desktop-file-validate "$data/mirel.desktop" 2>&1) || fail "desktop-file-validate: $report"
if grep -Eq 'error|warning' <<<"$report"; then fail "desktop-file-validate: $report"; fi
appstreamcli validate --no-net "$data"/*.metainfo.xml || fail "appstreamcli validate"

newest=$(grep -o '<release version="[^"]*"' "$data"/*.metainfo.xml | head -n1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the metainfo's newest release is $newest, the project is $version"
echo "data files valid"
