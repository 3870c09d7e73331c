#!/usr/bin/env bash
# Fresh machine to running app: installs packages, builds the app (only the program and what it
# links; the tests and benchmarks are built by scripts/test.sh), starts services, opens Ryvo.
# Services this script started are stopped when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
RYVO_TARGETS=ryvo ./scripts/build.sh build
. scripts/services.sh
trap ryvo_services_stop EXIT
./build/app/ryvo "$@"
