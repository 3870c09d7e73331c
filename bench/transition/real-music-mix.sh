#!/usr/bin/env bash
# DJ mixes of real electronic music, measured: how far apart the two decks' kicks and downbeats
# are in every transition, and where each transition starts in the outgoing track's phrase.
#
# The music: see mix-lib.sh.
#
# Renders (each with ryvo-render --automix --mode djmix, deck outputs and transitions written
# beside the mix, measured by ryvo-mixcheck):
#   - mix-forward: the nine tracks below in this order, one DJ mix;
#   - mix-reverse: the same tracks in reverse order;
#   - strategy-N: the pair below with every transition forced to strategy N, for N = 0..9.
# Prints one table row per transition: render, pair, tempi (analysed, and the outgoing deck's
# played tempo), strategy, seconds both decks were heard / windows read by kicks / by onsets, kick
# and onset offset median and 90th percentile, drift per 10 s (a robust line through every kick /
# every onset window; "-" where the readings span under 8 s, the reason in check.json), downbeat
# offset ("g": read from the own grids, "o": from the onsets) and in whole beats, phrase position;
# and the own-grid reading: each deck's hits against its own grid ("k": by its kicks, "o": by its
# onsets), and the offset between the decks and its drift from them and the trace; last, the
# downbeat offset with each deck's bar 1 read from its own audio ("a"; "-" where either deck's
# evidence is weak, the evidence per deck in check.json).
#
# Usage: bench/transition/real-music-mix.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where ryvo-render and ryvo-mixcheck were built (default: build)
#   WORK_DIR   renders, deck outputs and results (default: /tmp/ryvo-real-music-mix); about 6 GB
# Environment: JOBS renders at once (default 3); ONLY=forward|reverse|strategies runs one part;
# PAIR_FROM and PAIR_TO name the strategies' pair (default brokenlight and infight).
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/ryvo-real-music-mix}
jobs=${JOBS:-3}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=mix-lib.sh
source "$here/mix-lib.sh"

# The pair every strategy is forced on (PAIR_FROM / PAIR_TO: other base names among the tracks of mix-lib.sh).
pair=("$n/${PAIR_FROM:-brokenlight}.ogg" "$n/${PAIR_TO:-infight}.ogg")

names=()
if [[ -z ${ONLY:-} || ${ONLY:-} == forward ]]; then
    run mix-forward $((${#tracks[@]} - 1)) "${tracks[@]}"
    names+=(mix-forward)
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == reverse ]]; then
    run mix-reverse $((${#tracks[@]} - 1)) "${reversed[@]}"
    names+=(mix-reverse)
fi
if [[ -z ${ONLY:-} || ${ONLY:-} == strategies ]]; then
    for s in 0 1 2 3 4 5 6 7 8 9; do
        run "strategy-$s" 1 --strategy "$s" "${pair[@]}"
        names+=("strategy-$s")
    done
fi
run_wait

"$mixcheck" --print-header --label "$(printf '%-12s' render)"
for name in "${names[@]}"; do
    [[ -f $work/$name/table.txt ]] && cat "$work/$name/table.txt"
done
