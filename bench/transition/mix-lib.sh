# shellcheck shell=bash
# shellcheck disable=SC2154  # build, work and jobs are set by the script that sources this
# Shared by the scripts that render and measure DJ mixes (sourced, not run): the real music they
# mix, one render with its deck outputs measured by ryvo-mixcheck, and a few renders at once.
#
# The caller sets before sourcing: build (where ryvo-render and ryvo-mixcheck were built), work
# (the work folder) and jobs (renders at once). After sourcing: render, mixcheck, n (the nexuiz
# tracks' folder), tracks (the nine real tracks of the mixes, in the forward order) and reversed.
#
# The music comes from two Debian packages of game soundtracks (electronic tracks, most with a
# steady four-to-the-floor beat):
#     apt-get install nexuiz-music singularity-music
# nexuiz-music holds /usr/share/games/nexuiz/data/music.pk3 (a zip of sound/cdtracks/*.ogg, taken
# out into the work folder here); singularity-music holds /usr/share/games/singularity/music/*.ogg.
# Nothing of it goes into the repository.
#
# MUSIC_SET=kinds mixes music of three kinds instead (also: apt-get install fretsonfire-songs-muldjord
# fretsonfire-songs-sectoid asc-music): electronic (nexuiz, singularity), rock with a drummer
# (fretsonfire songs, each song's stems mixed into one file with sox -m) and game music (asc).
# RENDER names another ryvo-render (e.g. an older build's, to compare); the check is this build's.

render=${RENDER:-$build/tools/render/ryvo-render}
mixcheck=$build/tools/mixcheck/ryvo-mixcheck
nexuiz_pk3=/usr/share/games/nexuiz/data/music.pk3
singularity=/usr/share/games/singularity/music

for tool in "$render" "$mixcheck"; do
    [[ -x $tool ]] || { echo "missing $tool: ninja -C $build ryvo-render ryvo-mixcheck" >&2; exit 1; }
done
if [[ ! -f $nexuiz_pk3 || ! -d $singularity ]]; then
    echo "the music is not installed: apt-get install nexuiz-music singularity-music" >&2
    exit 77
fi

mkdir -p "$work/music"
if [[ ! -d $work/music/sound/cdtracks ]]; then
    unzip -q -o "$nexuiz_pk3" 'sound/cdtracks/*' -d "$work/music"
fi
n=$work/music/sound/cdtracks
# Steady-beat tracks (tempi as bpm-tools reads them): neighbours the same tempo, a few percent
# apart, and beyond the sync range.
tracks=(
    "$n/sixtyfour_.ogg"          # 127
    "$n/subcities.ogg"           # 135
    "$n/desert3.ogg"             # 138
    "$n/brokenlight.ogg"         # 140
    "$n/infight.ogg"             # 140
    "$n/beast-of-insanity.ogg"   # 140
    "$singularity/Aberrations.ogg"
    "$n/breakdown-easy.ogg"      # 120
    "$n/northern-lights.ogg"     # 105
)
if [[ ${MUSIC_SET:-} == kinds ]]; then
    songs=/usr/share/games/fretsonfire/data/songs
    asc=/usr/share/games/asc/music
    [[ -d $songs && -d $asc ]] || { echo "the music is not installed: apt-get install fretsonfire-songs-muldjord fretsonfire-songs-sectoid asc-music" >&2; exit 77; }
    for song in "muldjord/armygeddon" "muldjord/chaos_god" "sectoid/Metal madness"; do
        out=$work/music/$(basename "$song" | tr 'A-Z ' 'a-z_').ogg
        stems=("$songs/$song/song.ogg" "$songs/$song/guitar.ogg")
        [[ -f $songs/$song/rhythm.ogg ]] && stems+=("$songs/$song/rhythm.ogg")
        [[ -f $out ]] || sox -m "${stems[@]}" -C 5 "$out"
    done
    # Each kind beside the others; beast-of-insanity and machine_wars open without bass (20 s and 8 s).
    tracks=(
        "$n/subcities.ogg"
        "$n/desert3.ogg"
        "$n/beast-of-insanity.ogg"
        "$work/music/armygeddon.ogg"
        "$work/music/chaos_god.ogg"
        "$work/music/metal_madness.ogg"
        "$asc/frontiers.mp3"
        "$asc/machine_wars.mp3"
        "$singularity/Aberrations.ogg"
    )
fi
reversed=()
for ((i = ${#tracks[@]} - 1; i >= 0; i--)); do reversed+=("${tracks[i]}"); done

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# What the caller may do with a render's WAVs before they go (a function taking the render's
# folder and name); nothing by default.
mix_measure_more=${mix_measure_more:-}

# render_one NAME MAX_TRANSITIONS [ryvo-render options...] -- FILES...
# Runs in a subshell of its own, so its EXIT trap takes the WAVs away however it ends: measured, a
# render or measure that failed, or a run stopped by a signal (they are about a gigabyte a render).
render_one() (
    name=$1 max=$2
    shift 2
    dir=$work/$name
    mkdir -p "$dir"
    # The mix and deck outputs are large; the tables and JSON stay.
    [[ -n ${KEEP_AUDIO:-} ]] || trap 'rm -f "$dir/mix.wav" "$dir/mix-deck1.wav" "$dir/mix-deck2.wav"' EXIT
    trap 'exit 1' INT TERM HUP
    # shellcheck disable=SC2086 # RENDER_EXTRA is a list of options
    "$render" --automix --mode djmix --max-transitions "$max" --deck-stems "$dir/mix" ${RENDER_EXTRA:-} \
        --transitions "$dir/transitions.json" --out "$dir/mix.wav" "$@" >"$dir/render.log" 2>&1 ||
        { echo "render $name failed, see $dir/render.log" >&2; exit 1; }
    # Every file of the render, so that each deck is also read against its track's own audio.
    local sources=() a
    for a in "$@"; do [[ -f $a ]] && sources+=(--source "$a"); done
    "$mixcheck" --deck1 "$dir/mix-deck1.wav" --deck2 "$dir/mix-deck2.wav" --transitions "$dir/transitions.json" "${sources[@]}" \
        --json "$dir/check.json" --label "$(printf '%-12s' "$name")" --no-header >"$dir/table.txt" ||
        { echo "mixcheck $name failed" >&2; exit 1; }
    [[ -z $mix_measure_more ]] || "$mix_measure_more" "$dir" "$name"
)

# run NAME MAX_TRANSITIONS ...: render_one in the background, at most `jobs` at once (the next
# starts as soon as any one ends); run_wait waits for the rest.
run() {
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    render_one "$@" &
}
run_wait() {
    wait || true
}
