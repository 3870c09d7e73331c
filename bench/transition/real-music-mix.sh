#!/usr/bin/env bash
# DJ mixes of real electronic music, measured: how far apart the two decks' kicks and downbeats
# are in every transition, and where each transition starts in the outgoing track's phrase.
#
# The music comes from two Debian packages of game soundtracks (electronic tracks, most with a
# steady four-to-the-floor beat):
#     apt-get install nexuiz-music singularity-music
# nexuiz-music holds /usr/share/games/nexuiz/data/music.pk3 (a zip of sound/cdtracks/*.ogg, taken
# out into the work folder here); singularity-music holds /usr/share/games/singularity/music/*.ogg.
# Nothing of it goes into the repository.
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
render=$build/tools/render/ryvo-render
mixcheck=$build/tools/mixcheck/ryvo-mixcheck
nexuiz_pk3=/usr/share/games/nexuiz/data/music.pk3
singularity=/usr/share/games/singularity/music

for tool in "$render" "$mixcheck"; do
    [[ -x $tool ]] || { echo "missing $tool: ninja -C $build ryvo-render ryvo-mixcheck" >&2; exit 1; }
done
if [[ ! -f $nexuiz_pk3 || ! -d $singularity ]]; then
    echo "the music is not installed: apt-get install nexuiz-music singularity-music" >&2
    exit 77
fi

mkdir -p "$work/music"
if [[ ! -d $work/music/sound/cdtracks ]]; then
    unzip -q -o "$nexuiz_pk3" 'sound/cdtracks/*' -d "$work/music"
fi
n=$work/music/sound/cdtracks
# Steady-beat tracks (tempi as bpm-tools reads them): neighbours the same tempo, a few percent
# apart, and beyond the sync range.
tracks=(
    "$n/sixtyfour_.ogg"          # 127
    "$n/subcities.ogg"           # 135
    "$n/desert3.ogg"             # 138
    "$n/brokenlight.ogg"         # 140
    "$n/infight.ogg"             # 140
    "$n/beast-of-insanity.ogg"   # 140
    "$singularity/Aberrations.ogg"
    "$n/breakdown-easy.ogg"      # 120
    "$n/northern-lights.ogg"     # 105
)
# The pair every strategy is forced on (PAIR_FROM / PAIR_TO: other base names from the list above).
pair=("$n/${PAIR_FROM:-brokenlight}.ogg" "$n/${PAIR_TO:-infight}.ogg")

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# render NAME MAX_TRANSITIONS [ryvo-render options...] -- FILES...
render_one() {
    local name=$1 max=$2
    shift 2
    local dir=$work/$name
    mkdir -p "$dir"
    "$render" --automix --mode djmix --max-transitions "$max" --deck-stems "$dir/mix" \
        --transitions "$dir/transitions.json" --out "$dir/mix.wav" "$@" >"$dir/render.log" 2>&1 ||
        { echo "render $name failed, see $dir/render.log" >&2; return 1; }
    "$mixcheck" --deck1 "$dir/mix-deck1.wav" --deck2 "$dir/mix-deck2.wav" --transitions "$dir/transitions.json" \
        --json "$dir/check.json" --label "$(printf '%-12s' "$name")" --no-header >"$dir/table.txt"
    # The mix and deck outputs are large; the tables and JSON stay.
    [[ -n ${KEEP_AUDIO:-} ]] || rm -f "$dir/mix.wav" "$dir/mix-deck1.wav" "$dir/mix-deck2.wav"
}

pids=()
run() {
    render_one "$@" &
    pids+=($!)
    if ((${#pids[@]} >= jobs)); then
        wait "${pids[0]}" || true
        pids=("${pids[@]:1}")
    fi
}

reversed=()
for ((i = ${#tracks[@]} - 1; i >= 0; i--)); do reversed+=("${tracks[i]}"); done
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
for pid in "${pids[@]}"; do wait "$pid" || true; done

"$mixcheck" --print-header --label "$(printf '%-12s' render)"
for name in "${names[@]}"; do
    [[ -f $work/$name/table.txt ]] && cat "$work/$name/table.txt"
done
