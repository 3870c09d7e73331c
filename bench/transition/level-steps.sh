#!/usr/bin/env bash
# How evenly a DJ mix keeps its level across its transitions: for every transition in the
# transitions JSON that ryvo-render --transitions writes, the RMS level of the mix in the second
# before the transition starts and in the second after it ends, the step between them, and the
# deepest one-second window inside the transition measured against the quieter of those two.
#
# Usage: bench/transition/level-steps.sh MIX.wav TRANSITIONS.json [LABEL]
# Prints one row per transition:
#   label, n, from -> to, strategy, seconds, before dB, after dB, step dB (after - before),
#   deepest inside dB (the quietest inside window minus the quieter neighbour; negative = a hole)
#   and the second of the transition where it lies.
# Levels are dBFS of the RMS over both channels. The mix is converted once to 16-bit (sox measures
# that) next to a temporary file; nothing else is written.
set -euo pipefail

mix=${1:?usage: level-steps.sh MIX.wav TRANSITIONS.json [LABEL]}
json=${2:?usage: level-steps.sh MIX.wav TRANSITIONS.json [LABEL]}
label=${3:-$(basename "$(dirname "$mix")")}

for tool in sox jq awk; do
    command -v "$tool" >/dev/null || { echo "level-steps.sh needs $tool" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pcm=$tmp/mix16.wav
sox "$mix" -b 16 -e signed-integer "$pcm"
total=$(soxi -D "$pcm")

# level START SECONDS: RMS dBFS of the mix over [START, START + SECONDS), or "" outside the mix.
level() {
    awk -v s="$1" -v d="$2" -v t="$total" 'BEGIN { exit !(s >= 0 && s + d <= t + 1e-6) }' || { echo ""; return; }
    sox "$pcm" -n trim "$1" "$2" stat 2>&1 |
        awk '/RMS +amplitude/ { r = $3 } END { if (r > 0) printf "%.1f", 20 * log(r) / log(10); else print "-100.0" }'
}

printf '%-14s %2s  %-44s %-26s %6s %8s %8s %7s %9s %5s\n' \
    label n "from -> to" strategy secs "before" "after" "step" "deepest" "at"
count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end strategy from to < <(jq -r --argjson i "$i" \
        '.transitions[$i] | [.start, .end, (.strategy | gsub(" "; "_")), .from, .to] | @tsv' "$json")
    before=$(level "$(awk -v s="$start" 'BEGIN { printf "%.6f", s - 1 }')" 1)
    after=$(level "$end" 1)
    step="-"
    [[ -n $before && -n $after ]] && step=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%+.1f", a - b }')
    # Every whole second inside the transition.
    deepest="-" at="-"
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%d", e - s }')
    if [[ -n $before && -n $after ]]; then
        floor=$(awk -v a="$after" -v b="$before" 'BEGIN { print (a < b ? a : b) }')
        for ((k = 0; k < secs; k++)); do
            w=$(level "$(awk -v s="$start" -v k="$k" 'BEGIN { printf "%.6f", s + k }')" 1)
            [[ -z $w ]] && continue
            d=$(awk -v w="$w" -v f="$floor" 'BEGIN { printf "%+.1f", w - f }')
            if [[ $deepest == - ]] || awk -v d="$d" -v m="$deepest" 'BEGIN { exit !(d < m) }'; then
                deepest=$d at=$k
            fi
        done
    fi
    printf '%-14s %2d  %-44s %-26s %6.1f %8s %8s %7s %9s %5s\n' "$label" "$((i + 1))" "$from -> $to" \
        "${strategy//_/ }" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
        "${before:--}" "${after:--}" "$step" "$deepest" "$at"
done
