#!/usr/bin/env bash
# Rebuilds the shipped starter genre model (analysis/resources/GenreClassifier.json): synthesises
# labelled example tracks of eight genres (ryvo-genre-synth), then fits the model to them
# (ryvo-genre-train). The examples are simple generated arrangements, not real music: the model
# separates those patterns (tempo, drum density, brightness, bass weight) and is a starting point
# to be refitted on a real labelled collection with ryvo-genre-train.
# Usage: tools/genre-model/make-starter-model.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
ninja -C "$build" ryvo-genre-synth ryvo-genre-train
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/genre-model/ryvo-genre-synth" "$work" 12 20
"$build/tools/genre-model/ryvo-genre-train" --generated --out analysis/resources/GenreClassifier.json "$work" 2>/dev/null
