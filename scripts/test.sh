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
# One test more than there are cores: the tests that play in real time mostly wait on the sound
# server, and run first (their cost is set high) beside the others.
test_jobs=$((jobs + 1))

# Test trees need line numbers in stack traces, not full debug information: with line tables only
# they build about a third faster and take a quarter of the disk.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The sanitizer tree at -O1: optimised at -O2, the code with the sanitizers' checks in it takes
# nearly twice as long to compile.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

./scripts/build.sh build "${lines_only[@]}"
(cd build && ctest --output-on-failure -j "$test_jobs" --timeout 300)

if [ -z "${RYVO_SKIP_SANITIZERS:-}" ]; then
  ./scripts/build.sh build-asan -DRYVO_SANITIZE=ON -DRYVO_BUILD_BENCH=OFF "${sanitizer_flags[@]}"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd build-asan && ctest --output-on-failure -j "$test_jobs" --timeout 600)
fi
