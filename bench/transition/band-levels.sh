#!/usr/bin/env bash
# What each deck's bands do through every transition of a rendered DJ mix: for the outgoing and
# the incoming deck, the level of the low (<150 Hz), mid (150-2500 Hz) and high (>2500 Hz) band in
# each quarter of the transition, in dB against that deck's own level of the band when it plays
# alone (the outgoing deck in the 4 s before the transition, the incoming one in the 4 s after),
# and how long both decks' low bands were within 3 dB of that full level together (in 0.25 s
# windows), which is where two basses would clash.
#
# Usage: bench/transition/band-levels.sh PREFIX-deck1.wav PREFIX-deck2.wav TRANSITIONS.json [LABEL]
# (the deck outputs and transitions of ryvo-render --deck-stems PREFIX --transitions FILE).
# Prints, per transition, one line per deck:
#   label n strategy secs deck(out|in) low q1..q4 | mid q1..q4 | high q1..q4 | both-bass seconds
set -euo pipefail

deck1=${1:?usage: band-levels.sh DECK1.wav DECK2.wav TRANSITIONS.json [LABEL]}
deck2=${2:?usage: band-levels.sh DECK1.wav DECK2.wav TRANSITIONS.json [LABEL]}
json=${3:?usage: band-levels.sh DECK1.wav DECK2.wav TRANSITIONS.json [LABEL]}
label=${4:-$(basename "$(dirname "$deck1")")}

for tool in sox jq awk; do
    command -v "$tool" >/dev/null || { echo "band-levels.sh needs $tool" >&2; exit 1; }
done

declare -A filter=([low]="sinc -150" [mid]="sinc 150-2500" [high]="sinc 2500")

# rms FILE START SECONDS BAND: the band's RMS level in dBFS over [START, START + SECONDS).
rms() {
    # shellcheck disable=SC2086
    sox -V1 "$1" -n trim "$2" "$3" remix 1,2 ${filter[$4]} stat 2>&1 |
        awk '/RMS +amplitude/ { r = $3 } END { if (r > 0) printf "%.1f", 20 * log(r) / log(10); else print "-100.0" }'
}

# lowwindows FILE START SECONDS: one low-band level (dBFS) per 0.25 s window, one per line.
lowwindows() {
    sox -V1 "$1" -t dat - trim "$2" "$3" remix 1,2 sinc -150 rate 1k |
        awk '!/^;/ { s += $2 * $2; n++; if (n == 250) { print (s > 0 ? 10 * log(s / n) / log(10) : -100); s = 0; n = 0 } }'
}

count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end strategy fromDeck < <(jq -r --argjson i "$i" \
        '.transitions[$i] | [.start, .end, (.strategy | gsub(" "; "_")), .fromDeck] | @tsv' "$json")
    if [[ $fromDeck == 1 ]]; then out=$deck1 in=$deck2; else out=$deck2 in=$deck1; fi
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    quarter=$(awk -v d="$secs" 'BEGIN { printf "%.4f", d / 4 }')
    outRef=$(awk -v s="$start" 'BEGIN { printf "%.4f", s - 4 }')
    for role in out in; do
        if [[ $role == out ]]; then file=$out ref=$outRef; else file=$in ref=$end; fi
        line=""
        for band in low mid high; do
            full=$(rms "$file" "$ref" 4 "$band")
            cells=""
            for q in 0 1 2 3; do
                from=$(awk -v s="$start" -v q="$q" -v l="$quarter" 'BEGIN { printf "%.4f", s + q * l }')
                v=$(rms "$file" "$from" "$quarter" "$band")
                cells+=$(awk -v v="$v" -v f="$full" 'BEGIN { printf " %6.1f", v - f }')
            done
            line+=" $band$cells |"
        done
        if [[ $role == out ]]; then outLine=$line; else inLine=$line; fi
    done
    # Both basses near full together: 0.25 s windows over the transition.
    outFull=$(lowwindows "$out" "$outRef" 4 | awk '{ s += 10 ^ ($1 / 10); n++ } END { printf "%.2f", 10 * log(s / n) / log(10) }')
    inFull=$(lowwindows "$in" "$end" 4 | awk '{ s += 10 ^ ($1 / 10); n++ } END { printf "%.2f", 10 * log(s / n) / log(10) }')
    both=$(paste <(lowwindows "$out" "$start" "$secs") <(lowwindows "$in" "$start" "$secs") |
        awk -v o="$outFull" -v i="$inFull" '$1 >= o - 3 && $2 >= i - 3 { n++ } END { printf "%.2f", n * 0.25 }')
    printf '%-14s %2d %-26s %6s out%s both-bass %5ss\n' "$label" "$((i + 1))" "${strategy//_/ }" "$secs" "$outLine" "$both"
    printf '%-14s %2d %-26s %6s in %s\n' "$label" "$((i + 1))" "" "" "$inLine"
done
