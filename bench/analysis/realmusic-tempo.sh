#!/usr/bin/env bash
# Tempo, grid and genre of the import's analysis on real music of several kinds with a tempo
# known from elsewhere: rock and metal with a live drummer (the songs' own tempo maps), tracker
# music (the module's header), game soundtracks (two independent tools that agree within 1 %),
# and electronic tracks (the same). Prints one row per track:
#   track, kind, the independent tempo and where it comes from, our bpm, smartBPM, the grid's median
#   interval as BPM, how bpm and smartBPM stand to the truth ("=" within 1 %, "x2" / "/2" an
#   octave, else the ratio), the genre label, and the grid against the track's onsets as aubio
#   finds them: the median offset (ms, + = the onsets come later) of the onsets within a quarter
#   beat of a grid beat, and the share of all onsets within 35 ms of one (a grid at a wrong tempo
#   drifts through the onsets and holds few of them, about 35 ms × 2 / interval by chance).
# Then a summary: tracks whose bpm, smartBPM or grid is neither the truth nor an octave of it.
#
# The music comes from Debian packages (nothing of it goes into the repository):
#     apt-get install fretsonfire-songs-muldjord fretsonfire-songs-sectoid pingus-data \
#         tecnoballz-data drascula-music hyperrogue-music nexuiz-music singularity-music \
#         sox aubio-tools jq ffmpeg
# The rock songs come as stems (song.ogg, guitar.ogg, rhythm.ogg) and are mixed with `sox -m` into
# one file each; tracker modules are rendered by ffmpeg (libopenmpt) to FLAC; both go into WORK_DIR
# and are reused by later runs. A track whose package is missing is left out.
#
# Usage: bench/analysis/realmusic-tempo.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  where ryvo-analyze was built (e.g. build, or another branch's build to compare)
#   WORK_DIR   mixed and rendered tracks, analyses (default /tmp/ryvo-realmusic-tempo); the
#              analyses are kept per build, under WORK_DIR/<BUILD_DIR with / as _>
# Environment: JOBS analyses at once (default 3); LIST=1 prints the tracks' paths only (one a line,
#   after the set is made), for other scripts (the DJ mixes, analysis-diff.sh).
set -uo pipefail
build=${1:?usage: $0 BUILD_DIR [WORK_DIR]}
work=${2:-/tmp/ryvo-realmusic-tempo}
jobs=${JOBS:-3}
analyze="$build/tools/analyze/ryvo-analyze"
[ -x "$analyze" ] || { echo "no $analyze; build ryvo-analyze first" >&2; exit 2; }
for tool in jq sox aubio ffmpeg; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done
mkdir -p "$work/music"

# kind|file|truth BPM|where the truth comes from. Rock: the tempo map of the song's notes.mid (one
# tempo each). Tracker: the module header's row rate (tempo × 24 / speed rows a minute) at the
# rows per beat given, which bpm-tools (or aubio) confirms. Game: bpm-tools' `bpm` and aubio's
# `aubio tempo` on the whole file, within 1 % of each other. Electronic (truth 0): the same two
# tools, run here; where they disagree the row says so and has no truth (Awakening: one reads 155,
# the other 121; the onsets' share on the grid tells which grid holds the track).
fof=/usr/share/games/fretsonfire/data/songs
mods=/usr/share/games/pingus/data/music
dra=/usr/share/scummvm/drascula/audio
hyp=/usr/share/hyperrogue/music
sin=/usr/share/games/singularity/music
set=(
  "rock|fof:muldjord/armygeddon|170|tempo map"
  "rock|fof:muldjord/chaos_god|170|tempo map"
  "rock|fof:muldjord/internal_degeneration|190|tempo map"
  "rock|fof:muldjord/mutilated_mime|180|tempo map"
  "rock|fof:sectoid/Escape from chaosland|135|tempo map"
  "rock|fof:sectoid/Feelings|95|tempo map"
  "rock|fof:sectoid/Metal madness|150|tempo map"
  "rock|fof:sectoid/War of freedom|140|tempo map"
  "tracker|mod:$mods/pingus-3.it|100|header 600 rows/min, 6 a beat; bpm 99.7"
  "tracker|mod:$mods/pingus-4.it|100|header 1200 rows/min, 12 a beat; bpm 100.0"
  "tracker|mod:$mods/pingus-5.it|180|header 720 rows/min, 4 a beat; bpm 180.1"
  "tracker|mod:/usr/share/games/tecnoballz/musics/area1-game.mod|125|header 500 rows/min, 4 a beat; aubio 126.1"
  "game|$dra/track1.ogg|120.3|bpm 119.95, aubio 120.68"
  "game|$dra/track5.ogg|112.8|bpm 113.0, aubio 112.6"
  "game|$dra/track8.ogg|109.9|bpm 109.96, aubio 109.87"
  "game|$dra/track18.ogg|140.2|bpm 140.17, aubio 140.15"
  "game|$dra/track20.ogg|124.8|bpm 124.79, aubio 124.80"
  "game|$dra/track22.ogg|85.1|bpm 85.3, aubio 85.0"
  "game|$hyp/hr-domina-hunting.ogg|137.6|bpm 138.0, aubio 137.1"
  "game|$hyp/hr3-laboratory.ogg|167.1|bpm 168.0, aubio 166.3"
  "electronic|nex:subcities|0|-"
  "electronic|nex:desert3|0|-"
  "electronic|nex:sixtyfour_|0|-"
  "electronic|nex:thru-the-mirror|0|-"
  "electronic|$sin/By-Product.ogg|0|-"
  "electronic|$sin/Awakening.ogg|0|-"
)

# The file a set entry names, made when it is a rock song's stems or a module; empty when the
# package is missing.
file_of() {
  local spec=$1 out
  case $spec in
  fof:*)
    local dir="$fof/${spec#fof:}"
    [ -f "$dir/song.ogg" ] || return 0
    out="$work/music/fof-$(basename "$dir" | tr 'A-Z ' 'a-z_').flac"
    if [ ! -s "$out" ]; then
      local stems=()
      for s in song guitar rhythm; do [ -f "$dir/$s.ogg" ] && stems+=("$dir/$s.ogg"); done
      if [ ${#stems[@]} -gt 1 ]; then sox -m "${stems[@]}" "$out" 2>/dev/null; else sox "${stems[0]}" "$out" 2>/dev/null; fi
    fi ;;
  mod:*)
    local src=${spec#mod:}
    [ -f "$src" ] || return 0
    out="$work/music/mod-$(basename "${src%.*}").flac"
    [ -s "$out" ] || ffmpeg -hide_banner -loglevel error -y -i "$src" -ar 44100 -c:a flac "$out" </dev/null
    ;;
  nex:*)
    local pk3=/usr/share/games/nexuiz/data/music.pk3
    [ -f $pk3 ] || return 0
    out="$work/music/sound/cdtracks/${spec#nex:}.ogg"
    [ -s "$out" ] || unzip -q -o $pk3 'sound/cdtracks/*' -d "$work/music"
    ;;
  *) out=$spec; [ -f "$out" ] || return 0 ;;
  esac
  [ -s "$out" ] && echo "$out"
}

rows=()
for entry in "${set[@]}"; do
  IFS='|' read -r kind spec truth source <<<"$entry"
  f=$(file_of "$spec")
  [ -n "$f" ] && rows+=("$kind|$f|$truth|$source")
done
if [ -n "${LIST:-}" ]; then
  for r in "${rows[@]}"; do IFS='|' read -r _ f _ _ <<<"$r"; echo "$f"; done
  exit 0
fi

# Analyses per build (kept), onsets per file (kept, they do not depend on the build).
out="$work/$(echo "$build" | sed 's#^/##; s#/#_#g')"
mkdir -p "$out" "$work/onsets"
for r in "${rows[@]}"; do
  IFS='|' read -r _ f _ _ <<<"$r"
  printf '%s\0' "$f"
done | xargs -0 -P "$jobs" -I{} sh -c '
  f="$3"; key=$(echo "$f" | md5sum | cut -c1-12)
  [ -s "$1/$key.json" ] || "$0" "$f" 2>"$1/$key.log" | tail -1 > "$1/$key.json"
  [ -s "$2/$key.txt" ] || aubio onset -i "$f" 2>/dev/null | awk "{print \$1}" > "$2/$key.txt"
' "$analyze" "$out" "$work/onsets" {}

# Truth of an electronic track left at 0: the two tools, when they agree within 1 %.
tools_tempo() {
  local a b
  a=$(command -v bpm >/dev/null && sox "$1" -t raw -r 44100 -e float -b 32 -c 1 - 2>/dev/null | bpm -m 60 -x 190 2>/dev/null)
  b=$(aubio tempo "$1" 2>/dev/null | awk '/bpm/ {print $1}' | tail -1)
  awk -v a="${a:-0}" -v b="${b:-0}" 'BEGIN { if (a > 0 && b > 0 && a / b < 1.01 && b / a < 1.01) printf "%.1f|bpm %.2f, aubio %.2f", (a + b) / 2, a, b; else printf "0|bpm %s, aubio %s (disagree)", a, b }'
}

# How a tempo stands to the truth.
verdict='function v(x, t,   r) { if (t <= 0 || x <= 0) return "?"; r = x / t;
  if (r > 0.99 && r < 1.01) return "="; if (r > 1.98 && r < 2.02) return "x2"; if (r > 0.495 && r < 0.505) return "/2";
  return sprintf("%.3f", r) }'

printf "%-28s %-10s %7s %-44s %8s %8s %8s %-5s %-5s %-5s %-12s %8s %6s\n" \
  track kind truth "truth from" bpm smartBPM gridBPM bpm smart grid genre "offset" "on35ms"
wrong=0 total=0
for r in "${rows[@]}"; do
  IFS='|' read -r kind f truth source <<<"$r"
  key=$(echo "$f" | md5sum | cut -c1-12)
  json=$(cat "$out/$key.json" 2>/dev/null)
  if [ "$truth" = 0 ]; then IFS='|' read -r truth source <<<"$(tools_tempo "$f")"; fi
  name=$(basename "$f"); name=${name%.*}
  bpm=$(jq -r '.bpm // empty' <<<"$json" 2>/dev/null)
  if [ -z "$bpm" ]; then
    printf "%-28s %-10s %7s %-44s %s\n" "${name:0:28}" "$kind" "$truth" "${source:0:44}" "$(jq -r '.error // "no result"' <<<"$json" 2>/dev/null)"
    continue
  fi
  # Median grid interval, and the onsets against the grid.
  line=$(jq -r '[.smartBPM, .genre // "-", (.beatGrid | [range(1; length) as $i | .[$i] - .[$i - 1]] | sort | .[length / 2 | floor] // 0)] | @tsv' <<<"$json")
  IFS=$'\t' read -r smart genre interval <<<"$line"
  grid=$(jq -r '.beatGrid[]' <<<"$json")
  offsets=$(awk -v iv="$interval" 'NR == FNR { g[n++] = $1; next }
    { t = $1; while (j + 1 < n && g[j + 1] <= t) ++j; d = t - g[j]; if (j + 1 < n && g[j + 1] - t < d) d = t - g[j + 1];
      ++all; if (d < 0.035 && d > -0.035) ++near; if (d < iv / 4 && d > -iv / 4) print d * 1000 > "/dev/stderr" }
    END { printf "%.0f", all ? 100 * near / all : 0 }' <(echo "$grid") "$work/onsets/$key.txt" 2>"$out/$key.offsets")
  median=$(sort -g "$out/$key.offsets" | awk '{ v[n++] = $1 } END { if (n) printf "%+.1f", (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2; else printf "-" }')
  gridbpm=$(awk -v i="$interval" 'BEGIN { printf "%.2f", (i > 0 ? 60 / i : 0) }')
  read -r vb vs vg <<<"$(awk -v b="$bpm" -v s="$smart" -v g="$gridbpm" -v t="$truth" "$verdict"' BEGIN { print v(b, t), v(s, t), v(g, t) }')"
  total=$((total + 1))
  for x in "$vb" "$vs" "$vg"; do case $x in =|x2|/2|\?) ;; *) wrong=$((wrong + 1)); break ;; esac; done
  printf "%-28s %-10s %7s %-44s %8.2f %8.2f %8s %-5s %-5s %-5s %-12s %8s %5s%%\n" "${name:0:28}" "$kind" "$truth" "${source:0:44}" \
    "$bpm" "$smart" "$gridbpm" "$vb" "$vs" "$vg" "${genre:0:12}" "$median" "$offsets"
done
echo
echo "$total tracks; $wrong with bpm, smartBPM or the grid neither the truth nor an octave of it (build $build)"
