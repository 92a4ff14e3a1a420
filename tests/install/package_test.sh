#!/usr/bin/env bash
# Builds the Debian package (or, without cpack and dpkg-dev, installs into a scratch root),
# unpacks it without root, and runs the installed mirel-cli: its version and a round trip.
# Usage: package_test.sh BUILD_DIR CORPUS_DIR VERSION WITH_WINDOW(0|1)
set -euo pipefail
build=$1 corpus=$2 version=$3 window=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirel-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$scratch/root
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
    debs=("$scratch"/package/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
    deb=${debs[0]}
    dpkg-deb -x "$deb" "$root"

    [ "$(dpkg-deb -f "$deb" Package)" = mirel ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    needed=(libc6 libstdc++6 libjpeg libpng libtiff)
    [ "$window" = 1 ] && needed+=(libqt6widgets6 qt6-qpa-plugins)
    for lib in "${needed[@]}"; do
        [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
    done
    # Nothing of the build or the tests goes into the package.
    listing=$(dpkg-deb -c "$deb")
    if grep -Eq 'test_|replay_|_bench|\.a$|include/' <<<"$listing"; then fail "stray files: $listing"; fi
else
    echo "cpack or dpkg-dev missing: installing into a scratch root instead"
    cmake --install "$build" --prefix "$root/usr" >/dev/null
fi

prefix=$root/usr
expected=(bin/mirel-cli share/man/man1/mirel-cli.1.gz share/bash-completion/completions/mirel-cli)
if [ "$window" = 1 ]; then
    expected+=(bin/mirel share/man/man1/mirel.1.gz share/applications/mirel.desktop
               share/metainfo/example.vexdyn.Mirel.metainfo.xml share/icons/hicolor/scalable/apps/mirel.svg)
    for size in 16 22 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x$size/apps/mirel.png"); done
fi
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
if [ "$window" = 1 ]; then
    for size in 16 256; do
        # A PNG's width and height are the big-endian words at bytes 16 and 20.
        got=$(od -An -tu1 -j16 -N8 "$prefix/share/icons/hicolor/${size}x$size/apps/mirel.png" |
              awk '{print $3*256+$4 "x" $7*256+$8}')
        [ "$got" = "${size}x$size" ] || fail "the ${size}x$size icon is $got"
    done
fi
gzip -dc "$prefix/share/man/man1/mirel-cli.1.gz" | grep -q '^\.TH "mirel-cli" "1"' || fail "manual page mirel-cli(1)"

cli=$prefix/bin/mirel-cli
[ "$("$cli" --version)" = "mirel-cli (Mirel) $version" ] || fail "version: $("$cli" --version)"

# Round trip through the installed program, from a folder of its own.
work=$scratch/work
mkdir "$work"
printf 'Mirel package test\n\x00\x01\x02\xff binary tail\n' >"$work/secret.bin"
"$cli" encode -m 666 "$corpus/bmp/bmpsuite/g/rgb24.bmp" "$work/secret.bin" "$work/carrier.png"
[ "$("$cli" probe "$work/carrier.png")" = 666 ] || fail "probe"
"$cli" decode "$work/carrier.png" -o "$work/back.bin"
cmp "$work/secret.bin" "$work/back.bin" || fail "the decoded file differs"
echo "package test passed"
