#!/usr/bin/env bash
# What each deck's bands do through every transition of a rendered DJ mix: for the outgoing and
# the incoming deck, the level of the low (<150 Hz), mid (150-2500 Hz) and high (>2500 Hz) band in
# each quarter of the transition, in dB against that deck's own full level of the band, and how
# long both decks' low bands were within 3 dB of their full level together, which is where two
# basses would clash.
#
# Both basses are read a beat at a time: each deck's low-band level over the one-beat window
# centred on every eighth of a beat through the transition (the beat at the outgoing deck's played
# tempo: its track's tempo times the pace the trace shows it playing at). A beat holds one kick, so
# a deck at full reads near its full level in every window, while a window whose middle is past a
# cut holds under half of the deck's bass and reads more than 3 dB down: an instant cut counts no
# time, and basses that overlap for a while count that while, to an eighth of a beat. Windows of a
# second would straddle a cut and count up to half a second of it.
#
# A deck's full low-band level is the 90th percentile of the same one-beat windows over the seconds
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
#   label n strategy secs deck(out|in) low q1..q4 | mid q1..q4 | high q1..q4 | both-bass SECONDSs BEATS beats
#   label n full bass out dBFS (seconds alone) in dBFS (seconds alone), beat SECONDS s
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

# lowsteps FILE FROM TO BEAT: the low-band level (dBFS) of the BEAT-long window centred on the
# middle of each eighth of BEAT from FROM to TO, one per line. A window reaching past either end of
# the file is read over the part that is there. Half a second more on each side is filtered, so
# that the low-pass filter has settled where the windows begin and end.
lowsteps() {
    local from
    from=$(awk -v s="$2" -v b="$4" 'BEGIN { f = s - b / 2 - 0.5; printf "%.4f", (f > 0 ? f : 0) }')
    sox -V1 "$1" -t dat - trim "$from" "$(awk -v f="$from" -v t="$3" -v b="$4" 'BEGIN { printf "%.4f", t + b / 2 + 0.5 - f }')" \
        remix 1,2 sinc -150 rate 1k |
        awk -v at="$from" -v a="$2" -v b="$3" -v beat="$4" '!/^;/ { p[m + 1] = p[m] + $2 * $2; m++ }
            END { step = beat / 8; n = int((b - a) / step + 0.5)
                  for (j = 0; j < n; j++) { c = a + (j + 0.5) * step
                      lo = int((c - beat / 2 - at) * 1000 + 0.5); hi = int((c + beat / 2 - at) * 1000 + 0.5)
                      if (lo < 0) lo = 0; if (hi > m) hi = m
                      e = hi > lo ? (p[hi] - p[lo]) / (hi - lo) : 0
                      print (e > 0 ? 10 * log(e) / log(10) : -100) } }'
}

# lowfull FILE START SECONDS BEAT: the deck's full low-band level (dBFS), the 90th percentile of
# its one-beat low-band levels over the windows wholly inside [START, START + SECONDS).
lowfull() {
    local from to
    from=$(awk -v s="$2" -v b="$4" 'BEGIN { printf "%.4f", s + b / 2 }')
    to=$(awk -v s="$2" -v d="$3" -v b="$4" 'BEGIN { printf "%.4f", s + d - b / 2 }')
    if awk -v f="$from" -v t="$to" 'BEGIN { exit !(t <= f) }'; then echo "-100.00"; return; fi
    lowsteps "$1" "$from" "$to" "$4" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) { print "-100.00"; exit } k = int(0.9 * NR + 0.5); if (k < 1) k = 1; printf "%.2f", v[k] }'
}

# beatof JSON I: the seconds of a beat of transition I's outgoing deck as played: its track's
# tempo (120 BPM when unknown) over the median pace of the deck's trace rows through the
# transition (1 without a trace), as ryvo-mixcheck reads the played tempo.
beatof() {
    jq -r --argjson i "$2" '.transitions[$i] as $t | $t.fromDeck as $d | ($t.trace // []) as $r
        | [range(1; $r | length) | [$r[. - 1], $r[.]]
           | select(.[1][0] >= $t.start and .[0][0] <= $t.end)
           | (.[1][0] - .[0][0]) as $dt | (.[1][$d] - .[0][$d]) as $dp
           | select($dt > 0 and $dp > 0 and $dp <= 4 * $dt) | $dp / $dt] | sort
        | (if length == 0 then 1 elif length % 2 == 1 then .[(length - 1) / 2] else (.[length / 2 - 1] + .[length / 2]) / 2 end) as $pace
        | (($t.fromTrack.bpm // 0) | if . > 0 then . else 120 end) as $bpm
        | 60 / ($bpm * $pace)' "$1"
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
    beat=$(beatof "$json" "$i")
    outFull=$(lowfull "$out" "$outAlone" "$outAloneSecs" "$beat")
    inFull=$(lowfull "$in" "$end" "$inAloneSecs" "$beat")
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
    # Both basses near full together, an eighth of a beat at a time.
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
        both=$(paste <(lowsteps "$out" "$start" "$end" "$beat") <(lowsteps "$in" "$start" "$end" "$beat") |
            awk -v o="$outFull" -v i="$inFull" -v b="$beat" '$1 >= o - 3 && $2 >= i - 3 { n++ }
                END { printf "%5.2fs %5.2f beats", n * b / 8, n / 8 }')
    fi
    printf '%-14s %2d %-26s %6s out%s both-bass %s\n' "$label" "$((i + 1))" "${strategy//_/ }" "$secs" "$outLine" "$both"
    printf '%-14s %2d %-26s %6s in %s\n' "$label" "$((i + 1))" "" "" "$inLine"
    printf '%-14s %2d full bass out %.1f dBFS (%.1f s alone) in %.1f dBFS (%.1f s alone), beat %.3f s\n' \
        "$label" "$((i + 1))" "$outFull" "$outAloneSecs" "$inFull" "$inAloneSecs" "$beat"
done
