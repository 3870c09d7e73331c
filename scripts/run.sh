#!/usr/bin/env bash
# Fresh machine to running app: installs packages, builds, starts services, opens Ryvo.
# Services this script started are stopped when the app ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build
. scripts/services.sh
trap ryvo_services_stop EXIT
./build/app/ryvo "$@"
