#!/usr/bin/env bash
# How evenly a DJ mix keeps its level across its transitions: for every transition in the
# transitions JSON that ryvo-render --transitions writes, the RMS level of the mix in the second
# before the transition starts and in the second after it ends, the step between them, and the
# deepest one-second window inside the transition measured against the quieter of those two, and
# how deep the mix goes beyond what the music itself does there.
#
# A track may dip on its own (a stop, a break, a quiet intro): the mix then dips with it, and that
# is no hole the mix made. With the tracks' source files, each inside second is also measured on
# the music the decks played there (the positions the transitions JSON's trace gives per deck,
# read from the decoded source: no fader, no EQ). Each track alone would carry the mix at its own
# shape: the outgoing one at the level before the transition moved by how much its source is
# quieter or louder here than in the second before, the incoming one at the level after moved by
# how much its source here differs from the second after. The mix is expected at the louder of
# the two (never above the quieter neighbour), and "made" is the deepest second's level against
# that: what the mix took away beyond the music.
#
# Usage: bench/transition/level-steps.sh MIX.wav TRANSITIONS.json [LABEL [SOURCE...]]
#   SOURCE  the tracks' audio files; a track is found by its title (from/to in the JSON) being the
#           file's name without its extension. Without a transition's two sources or its trace,
#           its "made" is "-".
# Prints one row per transition:
#   label, n, from -> to, strategy, seconds, before dB, after dB, step dB (after - before),
#   deepest inside dB (the quietest inside window minus the quieter neighbour; negative = a hole)
#   and the second of the transition where it lies, made dB (the deepest inside window minus the
#   lower of the quieter neighbour and what the music itself gives there; negative = a hole the
#   mix made) and the second where that lies.
# Levels are dBFS of the RMS over both channels. The mix and each source are converted once to
# 16-bit (sox measures that) into a temporary folder; nothing else is written.
set -euo pipefail

mix=${1:?usage: level-steps.sh MIX.wav TRANSITIONS.json [LABEL]}
json=${2:?usage: level-steps.sh MIX.wav TRANSITIONS.json [LABEL [SOURCE...]]}
label=${3:-$(basename "$(dirname "$mix")")}
shift $(($# < 3 ? $# : 3))
declare -A source=()
for f in "$@"; do
    t=$(basename "$f")
    source[${t%.*}]=$f
done

for tool in sox jq awk; do
    command -v "$tool" >/dev/null || { echo "level-steps.sh needs $tool" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pcm=$tmp/mix16.wav
sox "$mix" -b 16 -e signed-integer "$pcm"
declare -A total=([$pcm]=$(soxi -D "$pcm")) decoded=()

# level_of FILE START SECONDS: RMS dBFS of FILE over [START, START + SECONDS), or "" outside it.
level_of() {
    awk -v s="$2" -v d="$3" -v t="${total[$1]}" 'BEGIN { exit !(s >= 0 && s + d <= t + 1e-6) }' || { echo ""; return; }
    sox "$1" -n trim "$2" "$3" stat 2>&1 |
        awk '/RMS +amplitude/ { r = $3 } END { if (r > 0) printf "%.1f", 20 * log(r) / log(10); else print "-100.0" }'
}
# level START SECONDS: the mix's.
level() { level_of "$pcm" "$@"; }

# decode TITLE: sets `got` to the track's source as 16-bit PCM (decoded once), or "" where no
# source is known.
decode() {
    local title=$1
    got=""
    [[ -n ${source[$title]:-} ]] || return 0
    if [[ -z ${decoded[$title]:-} ]]; then
        decoded[$title]=$tmp/source-${#decoded[@]}.wav
        sox "${source[$title]}" -b 16 -e signed-integer "${decoded[$title]}"
        total[${decoded[$title]}]=$(soxi -D "${decoded[$title]}")
    fi
    got=${decoded[$title]}
}

# source_level FILE FROM TO: the source's level over the positions a deck played from FROM to TO
# (track seconds). A deck that did not move on (not started yet, or held) is read over the second
# from where it stands: its music is there whether or not the mix lets it sound.
source_level() {
    [[ -n $1 && $2 != - && $3 != - ]] || { echo ""; return; }
    local from seconds
    read -r from seconds < <(awk -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d < 0.05) d = 1; printf "%.6f %.6f", a, d }')
    level_of "$1" "$from" "$seconds"
}

printf '%-14s %2s  %-44s %-26s %6s %8s %8s %7s %9s %5s %7s %5s\n' \
    label n "from -> to" strategy secs "before" "after" "step" "deepest" "at" "made" "at"
count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end strategy from to fromDeck < <(jq -r --argjson i "$i" \
        '.transitions[$i] | [.start, .end, (.strategy | gsub(" "; "_")), .from, .to, (.fromDeck // 1)] | @tsv' "$json")
    before=$(level "$(awk -v s="$start" 'BEGIN { printf "%.6f", s - 1 }')" 1)
    after=$(level "$end" 1)
    step="-"
    [[ -n $before && -n $after ]] && step=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%+.1f", a - b }')
    # Every whole second inside the transition.
    deepest="-" at="-"
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%d", e - s }')
    made="-" madeAt="-"
    # Each deck's position at the edges of every window (before, inside, after): mix time,
    # outgoing and incoming deck's track seconds, nearest trace point ("-" outside the trace).
    declare -A outAt=() inAt=()
    decode "$from"
    srcOut=$got
    decode "$to"
    srcIn=$got
    if [[ -n $srcOut && -n $srcIn ]]; then
        while read -r t o n; do
            outAt[$t]=$o inAt[$t]=$n
        done < <(jq -r --argjson i "$i" '.transitions[$i].trace[]? | @tsv' "$json" |
            awk -v s="$start" -v e="$end" -v secs="$secs" -v deck="$fromDeck" '
                { t[NR] = $1; p1[NR] = $2; p2[NR] = $3 }
                function at(q, key,   lo, hi, mid, j) {
                    if (NR == 0 || q < t[1] - 0.05 || q > t[NR] + 0.05) { print key, "-", "-"; return }
                    lo = 1; hi = NR
                    while (hi - lo > 1) { mid = int((lo + hi) / 2); if (t[mid] <= q) lo = mid; else hi = mid }
                    j = (q - t[lo] <= t[hi] - q) ? lo : hi
                    print key, (deck == 2 ? p2[j] : p1[j]), (deck == 2 ? p1[j] : p2[j])
                }
                END {
                    at(s - 1, "b0"); at(s, "b1"); at(e, "a0"); at(e + 1, "a1")
                    for (k = 0; k <= secs; k++) at(s + k, k)
                }')
    fi
    outBefore=$(source_level "$srcOut" "${outAt[b0]:--}" "${outAt[b1]:--}")
    inAfter=$(source_level "$srcIn" "${inAt[a0]:--}" "${inAt[a1]:--}")
    if [[ -n $before && -n $after ]]; then
        floor=$(awk -v a="$after" -v b="$before" 'BEGIN { print (a < b ? a : b) }')
        for ((k = 0; k < secs; k++)); do
            w=$(level "$(awk -v s="$start" -v k="$k" 'BEGIN { printf "%.6f", s + k }')" 1)
            [[ -z $w ]] && continue
            d=$(awk -v w="$w" -v f="$floor" 'BEGIN { printf "%+.1f", w - f }')
            if [[ $deepest == - ]] || awk -v d="$d" -v m="$deepest" 'BEGIN { exit !(d < m) }'; then
                deepest=$d at=$k
            fi
            [[ -n $outBefore && -n $inAfter ]] || continue
            outW=$(source_level "$srcOut" "${outAt[$k]:--}" "${outAt[$((k + 1))]:--}")
            inW=$(source_level "$srcIn" "${inAt[$k]:--}" "${inAt[$((k + 1))]:--}")
            [[ -n $outW && -n $inW ]] || continue
            h=$(awk -v w="$w" -v f="$floor" -v b="$before" -v a="$after" -v ob="$outBefore" -v ow="$outW" \
                -v ia="$inAfter" -v iw="$inW" 'BEGIN {
                    x = b + (ow - ob); y = a + (iw - ia); e = x > y ? x : y
                    printf "%+.1f", w - (e < f ? e : f) }')
            if [[ $made == - ]] || awk -v d="$h" -v m="$made" 'BEGIN { exit !(d < m) }'; then
                made=$h madeAt=$k
            fi
        done
    fi
    unset outAt inAt
    printf '%-14s %2d  %-44s %-26s %6.1f %8s %8s %7s %9s %5s %7s %5s\n' "$label" "$((i + 1))" "$from -> $to" \
        "${strategy//_/ }" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
        "${before:--}" "${after:--}" "$step" "$deepest" "$at" "$made" "$madeAt"
done
