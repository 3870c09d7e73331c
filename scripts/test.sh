#!/usr/bin/env bash
# Fresh machine to test results: installs packages, builds a normal and a sanitizer tree,
# starts services the tests use, runs every test in both trees.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
. scripts/services.sh
trap ryvo_services_stop EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
jobs=$(nproc)

./scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

if [ -z "${RYVO_SKIP_SANITIZERS:-}" ]; then
  ./scripts/build.sh build-asan -DRYVO_SANITIZE=ON -DRYVO_BUILD_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600)
fi
