#!/usr/bin/env bash
# What each deck's bands do through every transition of a rendered DJ mix: for the outgoing and
# the incoming deck, the level of the low (<150 Hz), mid (150-2500 Hz) and high (>2500 Hz) band in
# each quarter of the transition, in dB against that deck's own full level of the band, and how
# long both decks' low bands were within 3 dB of their full level together (each deck's level over
# the second around every quarter of a second), which is where two basses would clash.
#
# A deck's full low-band level is the 90th percentile of its 1 s low-band levels over the seconds
# it plays alone at full fader: the outgoing deck from the end of the transition before (or the
# start of the mix) to this one's start, the incoming deck from this one's end to the next one's
# start (or the end of its output). The seconds just before a transition are often a quiet
# breakdown or outro, and just after it a generated intro; measured against those, a deck whose
# bass is cut reads as full. The mid and high bands are read against the 4 s before the
# transition (outgoing) and after it (incoming). A deck alone for under 8 s has too few seconds for
# a percentile (none at all gives no level): both-bass then reads "-", with the reason.
#
# Usage: bench/transition/band-levels.sh PREFIX-deck1.wav PREFIX-deck2.wav TRANSITIONS.json [LABEL]
# (the deck outputs and transitions of ryvo-render --deck-stems PREFIX --transitions FILE).
# Prints, per transition, one line per deck and one with each deck's full low-band level:
#   label n strategy secs deck(out|in) low q1..q4 | mid q1..q4 | high q1..q4 | both-bass seconds
#   label n full bass out dBFS (seconds alone) in dBFS (seconds alone)
# bench/transition/band-levels-check.sh runs it on decks whose answer is known.
set -euo pipefail

minAlone=8   # seconds a deck must play alone for its full bass level to be read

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

# lowlevels FILE START SECONDS: the low-band level (dBFS) over the second centred on the middle of
# each quarter of a second from START to START + SECONDS, one per line. A second holds a beat or two, so a deck
# playing at full reads near its full level in every one (a quarter-second window with or without
# a kick swings by more than 3 dB), and a level that changes on a beat reads its new level from the
# beat on: the counted seconds keep their length.
lowlevels() {
    local from count
    from=$(awk -v s="$2" 'BEGIN { printf "%.4f", (s >= 0.375 ? s - 0.375 : 0) }')
    count=$(awk -v d="$3" 'BEGIN { printf "%d", d / 0.25 + 0.5 }')
    sox -V1 "$1" -t dat - trim "$from" "$(awk -v d="$3" 'BEGIN { printf "%.4f", d + 1 }')" remix 1,2 sinc -150 rate 1k |
        awk -v n="$count" '!/^;/ { s += $2 * $2; k++; if (k == 250) { p[m++] = s / 250; s = 0; k = 0 } }
            END { for (j = 0; j < n; j++) { t = 0; for (i = j; i < j + 4 && i < m; i++) t += p[i];
                  print (t > 0 ? 10 * log(t / 4) / log(10) : -100) } }'
}

# lowfull FILE START SECONDS: the deck's full low-band level (dBFS), the 90th percentile of its
# 1 s low-band levels over [START, START + SECONDS).
lowfull() {
    lowlevels "$1" "$2" "$3" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-100.00"; exit } k = int(0.9 * NR + 0.5); if (k < 1) k = 1; printf "%.2f", v[k] }'
}

count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end strategy fromDeck < <(jq -r --argjson i "$i" \
        '.transitions[$i] | [.start, .end, (.strategy | gsub(" "; "_")), .fromDeck] | @tsv' "$json")
    if [[ $fromDeck == 1 ]]; then out=$deck1 in=$deck2; else out=$deck2 in=$deck1; fi
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }')
    quarter=$(awk -v d="$secs" 'BEGIN { printf "%.4f", d / 4 }')
    outRef=$(awk -v s="$start" 'BEGIN { printf "%.4f", s - 4 }')
    # The seconds each deck plays alone around this transition.
    outAlone=$(jq -r --argjson i "$i" 'if $i > 0 then .transitions[$i - 1].end else 0 end' "$json")
    inUntil=$(jq -r --argjson i "$i" 'if $i + 1 < (.transitions | length) then .transitions[$i + 1].start else "" end' "$json")
    [[ -n $inUntil ]] || inUntil=$(soxi -V1 -D "$in")
    outAloneSecs=$(awk -v a="$outAlone" -v s="$start" 'BEGIN { printf "%.2f", s - a }')
    inAloneSecs=$(awk -v e="$end" -v u="$inUntil" 'BEGIN { printf "%.2f", u - e }')
    outFull=$(lowfull "$out" "$outAlone" "$outAloneSecs")
    inFull=$(lowfull "$in" "$end" "$inAloneSecs")
    for role in out in; do
        if [[ $role == out ]]; then file=$out ref=$outRef lowRef=$outFull; else file=$in ref=$end lowRef=$inFull; fi
        line=""
        for band in low mid high; do
            if [[ $band == low ]]; then full=$lowRef; else full=$(rms "$file" "$ref" 4 "$band"); fi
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
    # Both basses near full together, a quarter of a second at a time.
    short=""
    for role in out in; do
        if [[ $role == out ]]; then alone=$outAloneSecs; else alone=$inAloneSecs; fi
        if awk -v a="$alone" -v m="$minAlone" 'BEGIN { exit !(a < m) }'; then
            short+=" ($role deck alone $alone s, under $minAlone s)"
        fi
    done
    if [[ -n $short ]]; then
        both="     -$short"
    else
        both=$(paste <(lowlevels "$out" "$start" "$secs") <(lowlevels "$in" "$start" "$secs") |
            awk -v o="$outFull" -v i="$inFull" '$1 >= o - 3 && $2 >= i - 3 { n++ } END { printf "%5.2fs", n * 0.25 }')
    fi
    printf '%-14s %2d %-26s %6s out%s both-bass %s\n' "$label" "$((i + 1))" "${strategy//_/ }" "$secs" "$outLine" "$both"
    printf '%-14s %2d %-26s %6s in %s\n' "$label" "$((i + 1))" "" "" "$inLine"
    printf '%-14s %2d full bass out %.1f dBFS (%.1f s alone) in %.1f dBFS (%.1f s alone)\n' \
        "$label" "$((i + 1))" "$outFull" "$outAloneSecs" "$inFull" "$inAloneSecs"
done
