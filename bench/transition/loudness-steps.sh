#!/usr/bin/env bash
# How evenly a DJ mix keeps its loudness across its transitions, as the ear weighs it: for every
# transition in the transitions JSON that ryvo-render --transitions writes, the loudness of the mix
# (EBU R128, K-weighted, ffmpeg's ebur128 filter) over the 3 s before the transition starts and
# over the 3 s after it ends (short-term loudness), and the step between them. A 1 s RMS level
# (level-steps.sh) weighs the sub-bass as much as the mids; this weighs them as they are heard, so
# a step from a bass-heavy passage into a brighter one shows here and not there.
#
# Beside it, the same step over the 1 s windows level-steps.sh reads, K-weighted and ungated (the
# mean power of the weighted second, as LUFS): the level step as heard, second against second.
#
# Usage: bench/transition/loudness-steps.sh MIX.wav TRANSITIONS.json [LABEL]
# Prints one row per transition: label, n, before LUFS, after LUFS, step LU (after - before), and
# the 1 s windows' before, after and step; "-" where a window lies outside the mix or holds
# nothing loud enough to be measured.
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

# The K-weighting's two stages at the mix's rate (from their analogue prototypes), for ffmpeg's
# biquad filter: a shelf lifting the presence band by 4 dB, and a high-pass under 38 Hz.
rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$mix")
kweight=$(awk -v fs="$rate" 'BEGIN {
    pi = atan2(0, -1)
    f0 = 1681.974450955533; g = 3.999843853973347; q = 0.7071752369554196
    k = sin(pi * f0 / fs) / cos(pi * f0 / fs); vh = 10 ^ (g / 20); vb = vh ^ 0.4996667741545416
    a0 = 1 + k / q + k * k
    printf "biquad=b0=%.15g:b1=%.15g:b2=%.15g:a0=1:a1=%.15g:a2=%.15g,", (vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0,
        (vh - vb * k / q + k * k) / a0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0
    f0 = 38.13547087602444; q = 0.5003270373238773
    k = sin(pi * f0 / fs) / cos(pi * f0 / fs); a0 = 1 + k / q + k * k
    printf "biquad=b0=1:b1=-2:b2=1:a0=1:a1=%.15g:a2=%.15g", 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0
}')

# second START: the K-weighted mean power of the mix over [START, START + 1 s) as LUFS (both
# channels summed), or "" outside the mix or for a silent second. The filters settle over the
# half second before it.
second() {
    awk -v s="$1" -v t="$total" 'BEGIN { exit !(s >= 0 && s + 1 <= t + 1e-6) }' || { echo ""; return; }
    local lead
    lead=$(awk -v s="$1" 'BEGIN { printf "%.6f", s < 0.5 ? s : 0.5 }')
    ffmpeg -nostats -hide_banner -ss "$(awk -v s="$1" -v l="$lead" 'BEGIN { printf "%.6f", s - l }')" -t "$(awk -v l="$lead" 'BEGIN { printf "%.6f", l + 1 }')" \
        -i "$mix" -af "$kweight,atrim=start=$lead,astats=measure_perchannel=RMS_level:measure_overall=none" -f null - 2>&1 |
        awk '/RMS level dB:/ { v = $NF; if (v != "-inf") { p += 10 ^ (v / 10); n++ } }
             END { if (n > 0 && p > 0) printf "%.1f\n", -0.691 + 10 * log(p) / log(10) }'
}

printf '%-14s %2s %9s %9s %7s %9s %9s %7s\n' label n before after step before1 after1 step1
count=$(jq '.transitions | length' "$json")
for ((i = 0; i < count; i++)); do
    read -r start end < <(jq -r --argjson i "$i" '.transitions[$i] | [.start, .end] | @tsv' "$json")
    before=$(loudness "$(awk -v s="$start" -v d="$window" 'BEGIN { printf "%.6f", s - d }')")
    after=$(loudness "$end")
    step="-"
    [[ -n $before && -n $after ]] && step=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%+.1f", a - b }')
    before1=$(second "$(awk -v s="$start" 'BEGIN { printf "%.6f", s - 1 }')")
    after1=$(second "$end")
    step1="-"
    [[ -n $before1 && -n $after1 ]] && step1=$(awk -v a="$after1" -v b="$before1" 'BEGIN { printf "%+.1f", a - b }')
    printf '%-14s %2d %9s %9s %7s %9s %9s %7s\n' "$label" "$((i + 1))" "${before:--}" "${after:--}" "$step" \
        "${before1:--}" "${after1:--}" "$step1"
done
