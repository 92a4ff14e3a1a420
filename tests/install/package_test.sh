#!/usr/bin/env bash
# Builds the Debian package (or, without cpack and dpkg-dev, installs into a scratch root),
# checks what dpkg-deb shows of it and what lintian says, unpacks it without root, looks at
# the hardening of the unpacked programs and runs the installed mirel-cli: its version and a
# round trip.
# A sanitizer build's package is no release: it links the sanitizer runtimes and has FORTIFY off,
# so the copyright file's library list, lintian and the fortify check leave it alone.
# Usage: package_test.sh BUILD_DIR CORPUS_DIR VERSION DEBIAN_VERSION WITH_WINDOW(0|1) SANITIZED(0|1)
set -euo pipefail
build=$1 corpus=$2 version=$3 debian_version=$4 window=$5 sanitized=$6

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mirel-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The test command installs every tool this uses; one missing is a broken setup, not a pass.
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian readelf; do
    command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh test installs it"
done

root=$scratch/root
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = mirel ] || fail "package name"
[ "$(field Version)" = "$debian_version" ] || fail "package version $(field Version), expected $debian_version"
[ "$(basename "$deb")" = "mirel_${debian_version}_$(field Architecture).deb" ] || fail "file name $(basename "$deb")"
[ "$(field Section)" = graphics ] || fail "section $(field Section)"
[ "$(field Priority)" = optional ] || fail "priority $(field Priority)"
depends=$(field Depends)
echo "Depends: $depends"
needed=(libc6 libstdc++6 libjpeg libpng libtiff libsodium)
[ "$window" = 1 ] && needed+=(libqt6widgets6 qt6-qpa-plugins)
for lib in "${needed[@]}"; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

# The control archive, and the description in it: a summary line, then the long text, every
# line within 80 columns, its paragraphs kept apart by " ." and its semicolons kept (a CMake
# list would eat them).
info=$(dpkg-deb -I "$deb")
for member in control md5sums; do
    grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +$member\b" <<<"$info" || fail "no $member in: $info"
done
description=$(field Description)
summary=$(head -n1 <<<"$description") long=$(tail -n +2 <<<"$description")
[ "$summary" = "hide one file in a picture and get it back" ] || fail "summary: $summary"
too_long=$(awk 'length($0) > 80' <<<"$long")
[ -z "$too_long" ] || fail "description lines over 80 columns: $too_long"
grep -q '^ Six methods: 886, 777 and 666' <<<"$long" || fail "the description does not name six methods: $long"
grep -q 'carrier; decode finds' <<<"$long" || fail "the description lost its semicolon: $long"
grep -qx ' \.' <<<"$long" || fail "the description has no paragraph separator: $long"

# The listing: nothing of the build or the tests, everything root's, nothing group- or
# world-writable.
listing=$(dpkg-deb -c "$deb")
if grep -Eq 'test_|replay_|_bench|\.a$|include/' <<<"$listing"; then fail "stray files: $listing"; fi
loose=$(awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' <<<"$listing")
[ -z "$loose" ] || fail "owner or permissions: $loose"
for path in ./usr/share/doc/mirel/copyright ./usr/share/doc/mirel/changelog.Debian.gz; do
    grep -q " $path\$" <<<"$listing" || fail "the package lacks $path"
done

if [ "$sanitized" = 1 ]; then
    echo "a sanitizer build: its package links the sanitizer runtimes and more, so neither the"
    echo "copyright file's library list nor lintian is checked against it"
else
    # Every library the programs link is named in the copyright file, by the Debian
    # package that brings it (the C and C++ runtimes aside).
    copyright=$root/usr/share/doc/mirel/copyright
    for dependency in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g'); do
        case $dependency in libc6 | libgcc-s1 | libstdc++6) continue ;; esac
        grep -qw -- "$dependency" "$copyright" || fail "the copyright file does not name $dependency"
    done

    # No errors and no warnings, apart from the tags the package overrides with its
    # reasons (usr/share/lintian/overrides/mirel); info tags go to the log only.
    lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
        { cat "$scratch/lintian.log" >&2; fail "lintian found errors or warnings"; }
    echo "lintian: no errors, no warnings"
    cat "$scratch/lintian.log"
    echo "overridden:"
    cat "$root/usr/share/lintian/overrides/mirel"
fi

prefix=$root/usr
expected=(bin/mirel-cli share/man/man1/mirel-cli.1.gz share/bash-completion/completions/mirel-cli
          share/doc/mirel/copyright share/doc/mirel/changelog.Debian.gz)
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
page=$(gzip -dc "$prefix/share/man/man1/mirel-cli.1.gz")
grep -q '^\.TH "mirel-cli" "1"' <<<"$page" || fail "manual page mirel-cli(1)"

# The copyright file is machine-readable and carries the project's licence.
copyright=$prefix/share/doc/mirel/copyright
[ "$(head -n1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not give the MIT (Expat) licence"

# The changelog: gzipped without a time stamp, its newest entry the package's version.
changelog=$prefix/share/doc/mirel/changelog.Debian.gz
[ "$(od -An -tu4 -j4 -N4 "$changelog" | tr -d ' ')" = 0 ] || fail "the changelog's gzip header has a time stamp"
gzip -dc "$changelog" >"$scratch/changelog"
got=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
[ "$got" = "$debian_version" ] || fail "the changelog's newest entry is $got, the package $debian_version"

# Hardening, as the ELF files show it: position-independent, full RELRO with immediate binding,
# the stack protector and fortified libc calls in use.
programs=("$prefix/bin/mirel-cli")
[ "$window" = 1 ] && programs+=("$prefix/bin/mirel")
for program in "${programs[@]}"; do
    name=$(basename "$program")
    header=$(readelf -h "$program")
    grep -Eq 'Type: +DYN' <<<"$header" || fail "$name is not position-independent"
    dynamic=$(readelf -d "$program")
    grep -Eq 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$name is not marked PIE"
    grep -Eq '\bBIND_NOW\b|FLAGS_1.*\bNOW\b' <<<"$dynamic" || fail "$name does not bind at start (-z now)"
    segments=$(readelf -lW "$program")
    grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name does not use the stack protector"
    [ "$sanitized" = 1 ] || grep -Eq '__[a-z]+_chk\b' <<<"$symbols" || fail "$name uses no fortified libc call"
done

cli=$prefix/bin/mirel-cli
[ "$("$cli" --version)" = "mirel-cli (Mirel) $version"$'\n'"Licence: MIT" ] || fail "version: $("$cli" --version)"

# Round trip through the installed program, from a folder of its own.
work=$scratch/work
mkdir "$work"
printf 'Mirel package test\n\x00\x01\x02\xff binary tail\n' >"$work/secret.bin"
"$cli" encode -m 666 "$corpus/bmp/bmpsuite/g/rgb24.bmp" "$work/secret.bin" "$work/carrier.png"
[ "$("$cli" probe "$work/carrier.png")" = 666 ] || fail "probe"
"$cli" decode "$work/carrier.png" -o "$work/back.bin"
cmp "$work/secret.bin" "$work/back.bin" || fail "the decoded file differs"
echo "package test passed"
