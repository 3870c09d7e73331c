#!/usr/bin/env bash
# Every figure a DJ mix must show, on real and on generated music, in one table per transition:
# how far apart the decks' kicks are (by their kicks and by each deck's own grid), their drift,
# the downbeat offset, where the transition starts in the outgoing track's phrase, the level step
# across it, the deepest second inside it and how deep the mix went there beyond the music's own
# dips, how long both basses were near full together (in seconds and beats), and each deck's
# low/mid/high band per quarter of the transition; each figure
# that misses its target is marked (a Hard Cut has no beat-offset targets: it is a cut, not a
# blend), and each rule-chosen mix lists the strategies its rules chose against those played, with
# each choice a guard played as a Hard Cut and why (from the render's log).
#
# Renders (ryvo-render --automix --mode djmix with deck outputs and transitions; the real music:
# see mix-lib.sh):
#   - mix-forward, mix-reverse: the nine real tracks in both orders (the rules choose);
#   - strategy-A-N, strategy-B-N: strategy N (0-9) forced on subcities -> desert3 (PAIR_FROM /
#     PAIR_TO: other base names among the tracks of mix-lib.sh) and on desert3 -> beast-of-insanity;
#   - strategy-G-N: strategy N forced on two generated tracks at 126 and 128 BPM;
#   - gen-mix: six generated tracks at 124, 126, 128, 130, 132 and 126 BPM (the rules choose).
# Each is measured by ryvo-mixcheck, level-steps.sh and band-levels.sh while its audio exists;
# the WAVs then go unless KEEP_AUDIO=1. mix-report.py gathers the results into WORK_DIR/summary.tsv
# (one row per transition, for diffing), summary.json and summary.txt (the readable table, also
# printed).
#
# Usage: bench/transition/mix-report.sh [--compare OLD_WORK_DIR] [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  where ryvo-render, ryvo-mixcheck and ryvo-trackgen were built (default: build)
#   WORK_DIR   renders and results (default: /tmp/ryvo-mix-report); a render's audio takes up to
#              about 1 GB while it is measured
#   --compare  after the table, each transition's figures before (OLD_WORK_DIR's summary) -> after
#              (also: bench/transition/mix-report.py compare OLD_DIR NEW_DIR)
# MUSIC_SET=kinds: the music of three kinds of mix-lib.sh, with strategy-A-N on desert3 ->
# beast-of-insanity and strategy-B-N on time_to_strike -> machine_wars (both incoming tracks open
# without bass; both pairs are within the tempo range a blend syncs); the generated renders as ever. RENDER: see mix-lib.sh.
# Exits 1 where a blend's decks, read by their own beats (each deck's stem; ryvo-mixcheck), play
# two tempi at once or their beats or downbeats apart.
# RENDER_EXTRA: more options for every render, e.g. a wrong analysis on purpose
# (RENDER_EXTRA='--shift-grid 2:100' moves the second file's grid 100 ms: the report must fail).
# Environment: JOBS renders at once (default 2); ONLY a regular expression of the render names to
# run (e.g. ONLY='^strategy-A-3$'; the summary covers every render in WORK_DIR); QUICK=1 measures
# each render by ryvo-mixcheck and loudness-steps.sh only (level-steps.sh and band-levels.sh take
# minutes a render on a loaded machine); SUMMARY_ONLY=1
# renders nothing and summarises what WORK_DIR holds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
compare=""
if [[ ${1:-} == --compare ]]; then
    compare=${2:?--compare needs the old work folder}
    shift 2
fi
build=${1:-build}
work=${2:-/tmp/ryvo-mix-report}
jobs=${JOBS:-2}
trackgen=$build/tools/trackgen/ryvo-trackgen

# The tracks' sources, so that level-steps.sh can tell the music's own dips from the mix's.
measure_levels() {
    local dir=$1 name=$2
    if [[ -z ${QUICK:-} ]]; then
        "$here/level-steps.sh" "$dir/mix.wav" "$dir/transitions.json" "$name" "${tracks[@]}" "${pairGen[@]}" "${sixGen[@]}" \
            >"$dir/levels.txt" 2>"$dir/levels.err" ||
            echo "level-steps.sh failed on $name, see $dir/levels.err" >&2
    fi
    "$here/loudness-steps.sh" "$dir/mix.wav" "$dir/transitions.json" "$name" >"$dir/loudness.txt" 2>"$dir/loudness.err" ||
        echo "loudness-steps.sh failed on $name, see $dir/loudness.err" >&2
    [[ -n ${QUICK:-} ]] ||
        "$here/band-levels.sh" "$dir/mix-deck1.wav" "$dir/mix-deck2.wav" "$dir/transitions.json" "$name" >"$dir/bands.txt" \
        2>"$dir/bands.err" || echo "band-levels.sh failed on $name, see $dir/bands.err" >&2
}
mix_measure_more=measure_levels

if [[ -z ${SUMMARY_ONLY:-} ]]; then
    [[ -x $trackgen ]] || { echo "missing $trackgen: ninja -C $build ryvo-trackgen" >&2; exit 1; }
    # shellcheck source-path=SCRIPTDIR source=mix-lib.sh
    source "$here/mix-lib.sh"

    gen=$work/gen
    mkdir -p "$gen"
    pairGen=("$gen/gen-126.wav" "$gen/gen-128.wav")
    sixGen=("$gen/six1-124.wav" "$gen/six2-126.wav" "$gen/six3-128.wav" "$gen/six4-130.wav" "$gen/six5-132.wav" "$gen/six6-126.wav")
    [[ -f ${pairGen[1]} ]] || "$trackgen" --bpm 126,128 "${pairGen[@]}" >"$gen/pair.txt"
    [[ -f ${sixGen[5]} ]] || "$trackgen" --bpm 124,126,128,130,132,126 "${sixGen[@]}" >"$gen/six.txt"

    wanted() { [[ -z ${ONLY:-} || $1 =~ $ONLY ]]; }
    # The longest first, so that the short ones fill in beside them.
    wanted mix-forward && run mix-forward $((${#tracks[@]} - 1)) "${tracks[@]}"
    wanted mix-reverse && run mix-reverse $((${#tracks[@]} - 1)) "${reversed[@]}"
    wanted gen-mix && run gen-mix $((${#sixGen[@]} - 1)) "${sixGen[@]}"
    for s in 0 1 2 3 4 5 6 7 8 9; do
        if [[ ${MUSIC_SET:-} == kinds ]]; then
            # Pairs whose incoming track opens without bass: electronic, and game music.
            wanted "strategy-A-$s" && run "strategy-A-$s" 1 --strategy "$s" "$n/desert3.ogg" "$n/beast-of-insanity.ogg"
            wanted "strategy-B-$s" && run "strategy-B-$s" 1 --strategy "$s" "$asc/time_to_strike.mp3" "${tracks[7]}"
            continue
        fi
        wanted "strategy-A-$s" && run "strategy-A-$s" 1 --strategy "$s" "$n/${PAIR_FROM:-subcities}.ogg" "$n/${PAIR_TO:-desert3}.ogg"
        wanted "strategy-B-$s" && run "strategy-B-$s" 1 --strategy "$s" "$n/desert3.ogg" "$n/beast-of-insanity.ogg"
        wanted "strategy-G-$s" && run "strategy-G-$s" 1 --strategy "$s" "${pairGen[@]}"
    done
    run_wait
    # The generated tracks are large and made again in seconds.
    [[ -n ${KEEP_AUDIO:-} ]] || rm -f "${pairGen[@]}" "${sixGen[@]}"
fi

status=0
python3 "$here/mix-report.py" summarise "$work" || status=$?
if [[ -n $compare ]]; then
    echo
    python3 "$here/mix-report.py" compare "$compare" "$work"
fi
exit $status
