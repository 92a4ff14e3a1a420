#!/usr/bin/env bash
# Installs what is missing, builds, and starts Mirel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# The tests and benchmarks stay out: their packages come with scripts/test.sh.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREL_TESTS=OFF -DMIREL_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ -x build/app/qt/mirel ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/app/qt/mirel "$@"
  fi
  echo "No display here, so the window cannot open. The same commands run from the terminal:"
fi
if [ -x build/cli/mirel-cli ]; then
  build/cli/mirel-cli --help
else
  echo "Built: the Vexaro image library and its tests (scripts/test.sh runs them)."
fi
