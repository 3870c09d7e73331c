#!/usr/bin/env bash
# band-levels.sh on deck outputs whose answer is known: one transition from 30 to 40 s, each deck
# a steady bass tone under a steady mid tone, and the seconds (and beats) both basses are within
# 3 dB of full together must read as built. The outgoing track is at 128 BPM and its trace shows it
# played at 15/16 of its pace: a beat is half a second. An instant cut, one deck out as the other
# comes in, must read 0 s; an overlap of a beat and a half at full must read that, to an eighth of
# a beat. Where a deck's bass is cut through the whole transition it must read 0 s, also when the outgoing deck comes out of a breakdown or the incoming one goes into an
# intro as quiet in the bass as the cut (a measure against the seconds next to the transition
# reads those as full). A deck alone for under 8 s (never, or only for a few seconds) has no full
# level to read against: both-bass must read "-".
#
# Usage: bench/transition/band-levels-check.sh [WORK_DIR]   (default: a temporary folder)
# Prints one row per case (expected and read seconds) and exits 1 if any differs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=${1:-}
if [[ -z $work ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

full=0.5      # a deck's bass at full
cut=0.089     # the same bass 15 dB down: an EQ cut, or a breakdown or intro without its bass line

# segment FILE SECONDS BASS: SECONDS of a 55 Hz tone at amplitude BASS (none when 0) under a 1 kHz
# tone, stereo at 44.1 kHz.
segment() {
    if [[ $3 == 0 ]]; then
        sox -n -r 44100 -c 2 -b 16 "$1" trim 0 "$2"
    else
        sox -m <(sox -n -r 44100 -c 2 -p synth "$2" sine 55 vol "$3") \
            <(sox -n -r 44100 -c 2 -p synth "$2" sine 1000 vol 0.1) -b 16 "$1"
    fi
}

# deck FILE SECONDS:BASS... : a deck output of these segments, each its length and bass level.
deck() {
    local file=$1 parts=() k=0
    shift
    for part in "$@"; do
        segment "$work/part$k.wav" "${part%%:*}" "${part##*:}"
        parts+=("$work/part$k.wav")
        k=$((k + 1))
    done
    sox "${parts[@]}" "$file"
    rm -f "${parts[@]}"
}

jq -n '{transitions: [{start: 30, end: 40, strategy: "Check", fromDeck: 1, fromTrack: {bpm: 128},
    trace: [range(0; 25) | 29 + . / 2 | [., 100 + (. - 29) * 0.9375, 0]]}]}' >"$work/transitions.json"
printf '{"transitions":[{"start":0,"end":10,"strategy":"Check","fromDeck":1}]}\n' >"$work/from-start.json"

# name | expected both-bass seconds and beats | outgoing deck's segments | incoming deck's segments
# [| transitions file, transitions.json when none]
f=10:$full c=10:$cut s=10:0
cases=(
    "both full through the transition|10.00 20.00|$f $f $f $f $s $s|$s $s $s $f $f $f"
    "incoming bass cut|0.00 0.00|$f $f $f $f $s $s|$s $s $s $c $f $f"
    "outgoing bass cut after its breakdown|0.00 0.00|$f $f $c $c $s $s|$s $s $s $f $f $f"
    "incoming bass cut, then a quiet intro|0.00 0.00|$f $f $f $f $s $s|$s $s $s $c $c $f"
    "basses swapped with half a second together|0.50 1.00|$f $f $f 5.5:$full 4.5:$cut $s $s|$s $s $s 5:$cut 5:$full $f $f"
    "instant cut at full|0.00 0.00|$f $f $f 5:$full 5:0 $s $s|$s $s $s 5:0 5:$full $f $f"
    "a beat and a half of both at full|0.75 1.50|$f $f $f 5.75:$full 4.25:0 $s $s|$s $s $s 5:0 5:$full $f $f"
    "outgoing deck never alone|-|$f $s $s|$c $f $f|from-start.json"
    "incoming deck alone for 5 s|-|$f $f $f $f $s $s|$s $s $s $f 5:$full"
)
failed=0
printf '%-42s %11s %11s\n' case expected read
for c in "${cases[@]}"; do
    IFS='|' read -r name expected outParts inParts transitions <<<"$c"
    # shellcheck disable=SC2086
    deck "$work/check-deck1.wav" $outParts
    # shellcheck disable=SC2086
    deck "$work/check-deck2.wav" $inParts
    read=$("$here/band-levels.sh" "$work/check-deck1.wav" "$work/check-deck2.wav" "$work/${transitions:-transitions.json}" check |
        awk '{ for (k = 1; k < NF; k++) if ($k == "both-bass") { v = $(k + 1); sub(/s$/, "", v); print v ($(k + 2) ~ /^[0-9.]+$/ ? " " $(k + 2) : "") } }')
    printf '%-42s %11s %11s\n' "$name" "$expected" "$read"
    [[ $read == "$expected" ]] || failed=1
done
rm -f "$work/check-deck1.wav" "$work/check-deck2.wav"
exit $failed
