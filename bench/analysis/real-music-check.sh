#!/usr/bin/env bash
# Real-music check of the import's analysis: runs ryvo-analyze over music nobody here wrote, as
# installed from Debian packages (nexuiz-music's electronic tracks, singularity-music, or any
# folders given in RYVO_REAL_MUSIC_DIRS), and compares each tempo with an independent tool from
# Debian (bpm-tools' `bpm`, else aubio-tools' `aubio tempo`) up to octave. Prints one row per
# track (bpm, smartBPM, genre, key, the other tool's tempo, whether they agree up to octave, and
# whether smartBPM moved a third or a half away from bpm) and a summary. The files stay where the
# packages put them (a package archive is unpacked into a temporary folder).
# Usage: bench/analysis/real-music-check.sh BUILD_DIR
set -uo pipefail
build=${1:-build}
analyze="$build/tools/analyze/ryvo-analyze"
[ -x "$analyze" ] || { echo "no $analyze; build ryvo-analyze first" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 2; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

files=()
if [ -f /usr/share/games/nexuiz/data/music.pk3 ]; then
  unzip -q -o /usr/share/games/nexuiz/data/music.pk3 'sound/cdtracks/*.ogg' -d "$tmp/nexuiz" && \
    while IFS= read -r f; do files+=("$f"); done < <(find "$tmp/nexuiz" -name '*.ogg' | sort)
fi
for dir in /usr/share/games/singularity/music ${RYVO_REAL_MUSIC_DIRS:-}; do
  [ -d "$dir" ] || continue
  while IFS= read -r f; do files+=("$f"); done < <(find "$dir" -type f \( -name '*.ogg' -o -name '*.mp3' -o -name '*.flac' -o -name '*.wav' \) | sort)
done
if [ ${#files[@]} -eq 0 ]; then
  echo "no real music installed (apt-get install nexuiz-music, or set RYVO_REAL_MUSIC_DIRS)"; exit 0
fi

other_tempo() {
  if command -v bpm >/dev/null && command -v sox >/dev/null; then
    sox "$1" -t raw -r 44100 -e float -b 32 -c 1 - 2>/dev/null | bpm -m 60 -x 190 2>/dev/null
  elif command -v aubio >/dev/null; then
    aubio tempo "$1" 2>/dev/null | awk '/bpm/ {print $1}' | tail -1
  fi
}
tool=$(command -v bpm >/dev/null && echo "bpm-tools" || echo "aubio")

printf "%-34s %8s %9s %-12s %-5s %9s %-6s %s\n" track bpm smartBPM genre key "$tool" octave "smartBPM/bpm"
agree=0; total=0; offsets=0
for f in "${files[@]}"; do
  json=$("$analyze" "$f" 2>/dev/null | tail -1)
  bpm=$(jq -r '.bpm // empty' <<<"$json"); smart=$(jq -r '.smartBPM // empty' <<<"$json")
  genre=$(jq -r '.genre // "-"' <<<"$json"); key=$(jq -r '.camelotKey // "-"' <<<"$json")
  [ -n "$bpm" ] || { printf "%-34s %s\n" "$(basename "$f")" "$(jq -r '.error' <<<"$json")"; continue; }
  other=$(other_tempo "$f")
  verdict=$(awk -v a="$bpm" -v b="${other:-0}" 'BEGIN { if (b <= 0) { print "-"; exit } r = log(a / b) / log(2); d = r - int(r + (r < 0 ? -0.5 : 0.5)); print (d < 0.03 && d > -0.03) ? "yes" : "NO" }')
  ratio=$(awk -v s="$smart" -v a="$bpm" 'BEGIN { printf "%.3f", s / a }')
  off=$(awk -v r="$ratio" 'BEGIN { n = split("1.5 0.6667 1.3333 0.75", t, " "); for (i = 1; i <= n; ++i) if (r / t[i] > 0.99 && r / t[i] < 1.01) { print "OFF"; exit } print "" }')
  total=$((total + 1)); [ "$verdict" = yes ] && agree=$((agree + 1)); [ -n "$off" ] && offsets=$((offsets + 1))
  printf "%-34s %8.2f %9.2f %-12s %-5s %9s %-6s %s %s\n" "$(basename "$f" | cut -c1-34)" "$bpm" "$smart" "$genre" "$key" "${other:--}" "$verdict" "$ratio" "$off"
done
echo
echo "$total tracks: tempo agrees with $tool up to octave on $agree; smartBPM a third or a half from bpm on $offsets"
