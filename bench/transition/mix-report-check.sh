#!/usr/bin/env bash
# mix-report.py on render folders whose answer is known: deck outputs and a mix built from steady
# tones, measured by level-steps.sh, loudness-steps.sh and band-levels.sh as mix-report.sh measures a render, with a
# ryvo-mixcheck result written by hand; the figures that miss their targets must be the ones the
# case was built to miss, and the strategy names (spaces, an arrow) must come through whole. A Hard
# Cut's beat offsets have no target, its level ones do; where the render's log says a guard
# played a Hard Cut in place of the rules' choice, the summary must give both; and with the tracks'
# sources, a second the music itself stops is no hole while a second the mix takes away is.
#
# Usage: bench/transition/mix-report-check.sh [WORK_DIR]   (default: a temporary folder)
# Prints one row per case (expected and read misses) and exits 1 if any differs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
[[ -n ${1:-} ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

# deck FILE SECONDS:BASS:MID... : a deck output of these segments, each its length, the amplitude
# of a 55 Hz tone and of a 1 kHz tone above it (stereo 16-bit at 44.1 kHz).
deck() {
    local file=$1 parts=() k=0 len bass mid
    shift
    for part in "$@"; do
        IFS=: read -r len bass mid <<<"$part"
        sox -m <(sox -n -r 44100 -c 2 -p synth "$len" sine 55 vol "$bass") \
            <(sox -n -r 44100 -c 2 -p synth "$len" sine 1000 vol "$mid") -b 16 "$work/part$k.wav"
        parts+=("$work/part$k.wav")
        k=$((k + 1))
    done
    sox "${parts[@]}" "$file"
    rm -f "${parts[@]}"
}

# render | strategy | kick median, p90 (ms) | own-grid median, p90 (ms) | expected misses |
# outgoing deck | incoming deck | outgoing source | incoming source (the sources: optional; each
# deck plays its own from the transition's start, the outgoing one at mix time = track time, the
# incoming one from 0 at the start)
# One transition from 30 to 40 s at 140 BPM (a beat: 0.43 s). Uneven: the incoming deck's bass
# is 6 dB above the outgoing one's, both decks fall silent from 33 to 34 s, and the basses overlap
# at full for half a second (35 to 35.5 s). Even: equal basses swapped on the same second. Cut:
# the outgoing deck cut at 35 s as the incoming one comes in 6 dB louder, the beats a third of a
# beat apart; its render (a rule-chosen mix) logs a Standard Crossfade played as a Hard Cut.
# Stop: the outgoing track's own source stops for a second (33 to 34 s) and is played through at
# full while the incoming one is still in its silent intro (it comes in at 35 s, mids only until
# the end): the mix is some 40 dB down there, none of it made by the mix. Dip: the same decks, but
# the outgoing source plays on through that second: the mix took it away.
cases=(
    "check-uneven|Vocal Dodge + Echo Out|12,15|null,null|kickMedMs,stepDb,heardStepDb,deepestDb,bothBassS,loudStepLu|30:0.2:0.02 3:0.2:0.02 1:0:0 1.5:0.2:0.02 4.5:0.03:0.02 20:0:0|30:0:0 3:0.05:0.02 1:0:0 1:0.05:0.02 25:0.4:0.02"
    "check-even|Drop Exit → Parallel Build|-4,9|-3,6||30:0.2:0.02 5:0.2:0.02 5:0.03:0.02 20:0:0|30:0:0 5:0.03:0.02 25:0.2:0.02"
    "mix-cut|Hard Cut|-62.8,-107.5|-62.8,-107.5|stepDb,heardStepDb,loudStepLu|30:0.2:0.02 5:0.2:0.02 25:0:0|30:0:0 5:0:0 25:0.4:0.04"
    "check-stop|Vocal Dodge|-4,9|-3,6||30:0.2:0.02 3:0.2:0.02 1:0.001:0.001 6:0.2:0.02 20:0:0|30:0:0 5:0:0 5:0:0.02 20:0.2:0.02|33:0.2:0.02 1:0.001:0.001 26:0.2:0.02|5:0.001:0.001 35:0.2:0.02"
    "check-dip|Vocal Dodge|-4,9|-3,6|madeDb|30:0.2:0.02 3:0.2:0.02 1:0.001:0.001 6:0.2:0.02 20:0:0|30:0:0 5:0:0 5:0:0.02 20:0.2:0.02|60:0.2:0.02|5:0.001:0.001 35:0.2:0.02"
)
swapLog='⚠️ Standard Crossfade would blend beats on a doubtful beat grid (a, grid confidence 0.56) — Hard Cut instead
🎛️ Using strategy: Hard Cut'
failed=0
printf '%-12s %-42s %-42s\n' case expected read
for c in "${cases[@]}"; do
    IFS='|' read -r name strategy kicks own expected outParts inParts outSource inSource <<<"$c"
    dir=$work/$name
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    deck "$dir/mix-deck1.wav" $outParts
    # shellcheck disable=SC2086
    deck "$dir/mix-deck2.wav" $inParts
    sources=()
    if [[ -n $outSource ]]; then
        mkdir -p "$dir/sources"
        # shellcheck disable=SC2086
        deck "$dir/sources/a.wav" $outSource
        # shellcheck disable=SC2086
        deck "$dir/sources/b.wav" $inSource
        sources=("$dir/sources/a.wav" "$dir/sources/b.wav")
    fi
    sox -m "$dir/mix-deck1.wav" "$dir/mix-deck2.wav" "$dir/mix.wav"
    # The trace every 50 ms from 28 to 42 s; the incoming deck stands at 0 until the start.
    jq -n --arg s "$strategy" '{transitions: [{start: 30, end: 40, strategy: $s, fromDeck: 1, from: "a", to: "b",
        fromTrack: {bpm: 140}, trace: [range(560; 841) | . / 20 | [., ., ([. - 30, 0] | max)]]}]}' >"$dir/transitions.json"
    jq -n --arg s "$strategy" --argjson k "[$kicks]" --argjson o "[$own]" '[{index: 1, from: "a", to: "b", strategy: $s,
        fromBpm: 140, toBpm: 140, playedBpm: 140, kickMedianMs: $k[0], kickP90Ms: $k[1], ownMedianMs: $o[0], ownP90Ms: $o[1],
        driftMsPer10s: null, downbeatMs: $k[0], downbeatFrom: "kicks", downbeatBeats: 0}]' >"$dir/check.json"
    [[ $strategy != "Hard Cut" ]] || printf '%s\n' "$swapLog" >"$dir/render.log"
    "$here/level-steps.sh" "$dir/mix.wav" "$dir/transitions.json" "$name" "${sources[@]}" >"$dir/levels.txt" 2>/dev/null
    "$here/loudness-steps.sh" "$dir/mix.wav" "$dir/transitions.json" "$name" >"$dir/loudness.txt"
    "$here/band-levels.sh" "$dir/mix-deck1.wav" "$dir/mix-deck2.wav" "$dir/transitions.json" "$name" >"$dir/bands.txt"
    rm -rf "$dir"/*.wav "$dir/sources"
done
python3 "$here/mix-report.py" summarise "$work" >/dev/null
for c in "${cases[@]}"; do
    IFS='|' read -r name strategy _ _ expected _ <<<"$c"
    read=$(jq -r --arg r "$name" '.rows[] | select(.render == $r) | (.misses | join(","))' "$work/summary.json")
    readStrategy=$(jq -r --arg r "$name" '.rows[] | select(.render == $r) | .strategy' "$work/summary.json")
    printf '%-12s %-42s %-42s\n' "$name" "${expected:--}" "${read:--}"
    [[ $read == "$expected" && $readStrategy == "$strategy" ]] || { failed=1; echo "  strategy read: $readStrategy"; }
done
grep -q "check-uneven" "$work/summary.txt" || { failed=1; echo "summary.txt has no row of check-uneven"; }
swap=$(jq -c '.mixes["mix-cut"] | [.chosen, .strategies, .swaps]' "$work/summary.json")
[[ $swap == '[{"Standard Crossfade":1},{"Hard Cut":1},[[1,"Standard Crossfade","doubtful grid: a, grid confidence 0.56"]]]' ]] ||
    { failed=1; echo "mix-cut's strategies chosen, played and swapped read: $swap"; }
# The blend judged by the decks' own beats (ryvo-mixcheck's ownBeats): a blend at two tempi, or
# with its beats 100 ms apart, fails the report (exit status 1) while one that holds together
# passes; check-even's render with the judgement written by hand.
for own in 'ok|false|1.5|0|0|' 'two-tempi|true|null|null|1|twoTempi' 'apart|false|100|0|1|ownBeatMedMs'; do
    IFS='|' read -r name two med bars status expected <<<"$own"
    dir=$work-own/$name/check-own
    mkdir -p "$dir"
    cp "$work/check-even/transitions.json" "$dir/"
    jq -n --argjson two "$two" --argjson med "$med" --argjson bars "$bars" '[{index: 1, from: "a", to: "b",
        strategy: "Drop Exit → Parallel Build", fromBpm: 140, toBpm: 140, playedBpm: 140,
        ownBeats: {outFrom: "stem", inFrom: "stem", outBpm: 140, inBpm: (if $two then 186.7 else 140 end),
                   twoTempi: $two, beatMedianMs: $med, downbeatBeats: $bars}}]' >"$dir/check.json"
    got=0
    python3 "$here/mix-report.py" summarise "$work-own/$name" >/dev/null || got=$?
    read=$(jq -r '.rows[0].misses | join(",")' "$work-own/$name/summary.json")
    printf '%-12s %-42s %-42s\n' "own-$name" "${expected:--} (exit $status)" "${read:--} (exit $got)"
    [[ $read == "$expected" && $got == "$status" ]] || failed=1
done
exit $failed
