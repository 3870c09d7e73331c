#!/usr/bin/env bash
# Fresh machine to running app: installs packages, builds, starts services, opens Ryvo.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build
. scripts/services.sh
exec ./build/app/ryvo "$@"
