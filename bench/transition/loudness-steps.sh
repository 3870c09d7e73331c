#!/usr/bin/env bash
# How evenly a DJ mix keeps its loudness across its transitions, as the ear weighs it: for every
# transition in the transitions JSON that ryvo-render --transitions writes, the loudness of the mix
# (EBU R128, K-weighted, ffmpeg's ebur128 filter) over the 3 s before the transition starts and
# over the 3 s after it ends (short-term loudness), and the step between them. A 1 s RMS level
# (level-steps.sh) weighs the sub-bass as much as the mids; this weighs them as they are heard, so
# a step from a bass-heavy passage into a brighter one shows here and not there.
#
# Usage: bench/transition/loudness-steps.sh MIX.wav TRANSITIONS.json [LABEL]
# Prints one row per transition: label, n, before LUFS, after LUFS, step LU (after - before); "-"
# where a window lies outside the mix or holds nothing loud enough to be measured.
set -euo pipefail

mix=${1:?usage: loudness-steps.sh MIX.wav TRANSITIONS.json [LABEL]}
json=${2:?usage: loudness-steps.sh MIX.wav TRANSITIONS.json [LABEL]}
label=${3:-$(basename "$(dirname "$mix")")}

for tool in ffmpeg ffprobe jq awk; do
    command -v "$tool" >/dev/null || { echo "loudness-steps.sh needs $tool" >&2; exit 1; }
done

total=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$mix")
window=3

# loudness START: the mix's integrated loudness over [START, START + window), or "" outside it.
loudness() {
    awk -v s="$1" -v d="$window" -v t="$total" 'BEGIN { exit !(s >= 0 && s + d <= t + 1e-6) }' || { echo ""; return; }
    ffmpeg -nostats -hide_banner -ss "$1" -t "$window" -i "$mix" -af ebur128 -f null - 2>&1 |
        awk '/Integrated loudness:/ { f = 1 } f && /I:/ { v = $2; exit } END { if (v != "" && v != "-inf" && v > -70) print v }'
}

printf '%-14s %2s %9s %9s %7s\n' label n before after step
count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end < <(jq -r --argjson i "$i" '.transitions[$i] | [.start, .end] | @tsv' "$json")
    before=$(loudness "$(awk -v s="$start" -v d="$window" 'BEGIN { printf "%.6f", s - d }')")
    after=$(loudness "$end")
    step="-"
    [[ -n $before && -n $after ]] && step=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%+.1f", a - b }')
    printf '%-14s %2d %9s %9s %7s\n' "$label" "$((i + 1))" "${before:--}" "${after:--}" "$step"
done
