#!/usr/bin/env bash
# CPU of the whole import analysis against plain decoding, as a ratio measured in one run so that
# a busy machine weighs on both sides alike. Generated tracks (ryvo-trackgen's 64-bar
# arrangement at several tempi) are encoded by the ffmpeg command-line tool into wav, mp3, flac,
# ogg, m4a and aiff in turn; then, ROUNDS times in alternation, the ffmpeg tool decodes every
# file to raw 32-bit floats in one process and ryvo-analyze analyses every file in one process. Prints the
# process CPU (user + system) of each side, their ratio, the seconds per minute of audio, and
# each analysis stage's own thread CPU as a share of the decoding CPU.
# Usage: bench/analysis/cpu-ratio.sh BUILD_DIR [ROUNDS] [TEMPO,TEMPO,...]
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
tempi=${3:-92,105,118,124,128,136,150,174}
analyze="$build/tools/analyze/ryvo-analyze"
trackgen="$build/tools/trackgen/ryvo-trackgen"
for tool in "$analyze" "$trackgen"; do [ -x "$tool" ] || { echo "no $tool; build it first" >&2; exit 2; }; done
for tool in ffmpeg jq /usr/bin/time; do command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

formats=(wav mp3 flac ogg m4a aiff)
IFS=, read -r -a bpms <<<"$tempi"
files=(); i=0
for bpm in "${bpms[@]}"; do
  wav="$tmp/gen-$i.wav"
  "$trackgen" --short --bpm "$bpm" "$wav" >/dev/null
  ext=${formats[$((i % ${#formats[@]}))]}
  out="$tmp/track-$i-$bpm.$ext"
  case $ext in
    wav) mv "$wav" "$out" ;;
    mp3) ffmpeg -v error -y -i "$wav" -c:a libmp3lame -b:a 192k "$out" ;;
    m4a) ffmpeg -v error -y -i "$wav" -c:a aac -b:a 192k "$out" ;;
    ogg) ffmpeg -v error -y -i "$wav" -c:a libvorbis -q:a 5 "$out" ;;
    *) ffmpeg -v error -y -i "$wav" "$out" ;;
  esac
  rm -f "$wav"; files+=("$out"); i=$((i + 1))
done
minutes=0
for f in "${files[@]}"; do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
  minutes=$(awk -v m="$minutes" -v d="$d" 'BEGIN { print m + d / 60 }')
done

# One ffmpeg process decodes every file, as one ryvo-analyze process analyses them: each side
# starts up once.
inputs=(); outputs=(); i=0
for f in "${files[@]}"; do inputs+=(-i "$f"); outputs+=(-map "$i:a" -f f32le -y /dev/null); i=$((i + 1)); done
cpu() { awk '{ print $1 + $2 }' "$1"; }
decode_cpu=0; analyze_cpu=0
: >"$tmp/stages.jsonl"
for ((r = 0; r < rounds; ++r)); do
  /usr/bin/time -f "%U %S" -o "$tmp/t" ffmpeg -v error -threads 1 "${inputs[@]}" "${outputs[@]}"
  decode_cpu=$(awk -v a="$decode_cpu" -v b="$(cpu "$tmp/t")" 'BEGIN { print a + b }')
  /usr/bin/time -f "%U %S" -o "$tmp/t" "$analyze" "${files[@]}" 2>/dev/null >"$tmp/out.jsonl"
  analyze_cpu=$(awk -v a="$analyze_cpu" -v b="$(cpu "$tmp/t")" 'BEGIN { print a + b }')
  if jq -e 'select(.error)' "$tmp/out.jsonl" >/dev/null; then echo "an analysis failed:" >&2; jq -c 'select(.error)' "$tmp/out.jsonl" >&2; exit 1; fi
  jq -c '.stageSeconds' "$tmp/out.jsonl" >>"$tmp/stages.jsonl"
done

echo "${#files[@]} generated tracks (${formats[*]}), $(printf %.1f "$minutes") min of audio, $rounds rounds"
printf "%-18s %10s %12s %12s\n" "" "CPU s" "s/min audio" "÷ decoding"
row() { awk -v n="$1" -v s="$2" -v m="$minutes" -v r="$rounds" -v d="$decode_cpu" \
  'BEGIN { printf "%-18s %10.2f %12.3f %12.2f\n", n, s, s / (m * r), s / d }'; }
row "decoding" "$decode_cpu"
row "analysis" "$analyze_cpu"
echo "stages of the analysis (thread CPU):"
for stage in $(jq -r 'keys_unsorted[]' "$tmp/stages.jsonl" | awk '!seen[$0]++'); do
  row "  $stage" "$(jq -s --arg s "$stage" 'map(.[$s] // 0) | add' "$tmp/stages.jsonl")"
done
