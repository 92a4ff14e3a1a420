#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in three builds: the normal one, one
# with AddressSanitizer and UBSan, and the clang fuzz build, whose tests replay the corpus
# through the libFuzzer programs. Every stage runs even when one before it failed; the script
# then fails, naming the stages that did.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || { echo "test: setup failed" >&2; exit 1; }

jobs=$(nproc)
failed=()

# stage <name> <build folder> <configure options>...: configure, build, run ctest, then say why
# each skipped test was skipped (ctest itself hides it).
stage() {
  local name=$1 dir=$2 start=$SECONDS ok=1
  shift 2
  echo "== $name ($dir)"
  rm -f "$dir/ctest-results.xml"
  if cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"; then
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --output-junit "$PWD/$dir/ctest-results.xml" || ok=0
    [ -f "$dir/ctest-results.xml" ] && /usr/bin/python3 scripts/skip_reasons.py "$dir/ctest-results.xml"
  else
    ok=0
  fi
  if ((ok)); then
    echo "== $name: passed in $((SECONDS - start)) s"
  else
    echo "== $name: FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

# Options are given in full: scripts/run.sh configures `build` without the tests.
stage "normal build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_TESTS=ON -DMIREL_BENCH=ON -DMIREL_WERROR=ON
stage "sanitizer build" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_SANITIZE=ON -DMIREL_TESTS=ON -DMIREL_BENCH=OFF -DMIREL_WERROR=ON
# clang only: a break that gcc lets through fails here.
CC=clang CXX=clang++ stage "clang fuzz build" build-fuzz -DMIREL_FUZZ=ON -DMIREL_TESTS=OFF -DMIREL_WERROR=ON

if ((${#failed[@]})); then
  printf -v list '%s, ' "${failed[@]}"
  echo "test: failed: ${list%, }" >&2
  exit 1
fi
echo "test: every stage passed"
