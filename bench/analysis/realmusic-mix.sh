#!/usr/bin/env bash
# DJ mixes of the real-music tempo set (realmusic-tempo.sh: rock with a drummer, tracker music,
# game soundtracks, electronic), in the set's order and in reverse, and for every transition the
# tempo each deck played and how far apart the two grids played (realmusic-mix.py): a blend must
# have both decks at one tempo (played tempi within 0.5 %), and none may join tracks whose played
# tempi differ (the engine plays a Hard Cut there). ryvo-mixcheck's kick-based table of each mix
# is kept beside it (WORK_DIR/<render>/table.txt).
#
# Usage: bench/analysis/realmusic-mix.sh BUILD_DIR [WORK_DIR]
#   BUILD_DIR  where ryvo-analyze, ryvo-render and ryvo-mixcheck were built
#   WORK_DIR   the set's files (shared with realmusic-tempo.sh) and the renders (default
#              /tmp/ryvo-realmusic-tempo); a render's audio takes about 1 GB while it is measured
#              and goes after (KEEP_AUDIO=1 keeps it)
# Environment: JOBS renders at once (default 2); SUMMARY_ONLY=1 renders nothing and summarises
# what WORK_DIR holds. The music: see realmusic-tempo.sh and ../transition/mix-lib.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [WORK_DIR]}
work=${2:-/tmp/ryvo-realmusic-tempo}
jobs=${JOBS:-2}
mapfile -t set < <(LIST=1 "$here/realmusic-tempo.sh" "$build" "$work")
[[ ${#set[@]} -ge 2 ]] || { echo "fewer than two tracks of the set are installed" >&2; exit 77; }
# Not "reversed": mix-lib.sh sets that to its own electronic tracks when sourced.
backwards=()
for ((i = ${#set[@]} - 1; i >= 0; i--)); do backwards+=("${set[i]}"); done

renders="$work/mixes-$(echo "$build" | sed 's#^/##; s#/#_#g')"
if [[ -z ${SUMMARY_ONLY:-} ]]; then
    # shellcheck source-path=SCRIPTDIR source=../transition/mix-lib.sh
    work=$renders source "$here/../transition/mix-lib.sh"
    work=$renders
    run forward $((${#set[@]} - 1)) "${set[@]}"
    run reverse $((${#set[@]} - 1)) "${backwards[@]}"
    run_wait
fi
python3 "$here/realmusic-mix.py" "$renders/forward" "$renders/reverse"
