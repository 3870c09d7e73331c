#!/usr/bin/env bash
# DJ mixes of the evaluation set's held-out tracks, judged by each deck's true beats: the held-out
# tracks with bar lines known and a tempo a DJ would blend (LOW to HIGH BPM, default 112-136), mixed
# in the order of their tempo and in reverse, each render read by ryvo-mixcheck with every track's
# file (--source) and its truth (--truth, written here from the set's truth files). A blend fails
# where the decks played two tempi at once, their true beats were more than 10 ms apart (median) or
# their downbeats a beat or more apart; ryvo-mixcheck names the fault in the "faults" column.
#
# Usage: bench/analysis/evalset/heldmix.sh BUILD_DIR SET_DIR [WORK_DIR]
#   BUILD_DIR  where ryvo-render and ryvo-mixcheck were built
#   SET_DIR    the set evalset.py built (tracks/, truth/)
#   WORK_DIR   renders and tables (default /tmp/ryvo-heldmix); a render's audio goes once it is read
# Environment: LOW, HIGH the tempo range; HALF (default held); KEEP_AUDIO=1 keeps the WAVs.
# Exit status: 0 when every blend holds, 1 when any blend has a fault, 2 on a failed render.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR SET_DIR [WORK_DIR]}
set_dir=${2:?usage: $0 BUILD_DIR SET_DIR [WORK_DIR]}
work=${3:-/tmp/ryvo-heldmix}
render=$build/tools/render/ryvo-render
mixcheck=$build/tools/mixcheck/ryvo-mixcheck
for tool in "$render" "$mixcheck"; do
    [[ -x $tool ]] || { echo "missing $tool: ninja -C $build ryvo-render ryvo-mixcheck" >&2; exit 2; }
done
mkdir -p "$work/truth"

# The tracks, slowest first, and each one's truth as ryvo-mixcheck reads it (a beat a line, 1 on
# a downbeat).
mapfile -t tracks < <(LOW=${LOW:-112} HIGH=${HIGH:-136} HALF=${HALF:-held} python3 - "$set_dir" "$work/truth" <<'EOF'
import json, os, sys
top, out = sys.argv[1], sys.argv[2]
low, high, half = float(os.environ["LOW"]), float(os.environ["HIGH"]), os.environ["HALF"]
chosen = []
for f in sorted(os.listdir(os.path.join(top, "truth"))):
    t = json.load(open(os.path.join(top, "truth", f)))
    if t["half"] != half or not t.get("downbeats") or not low <= t["bpm"] <= high:
        continue
    audio = t["audio"]
    stem = os.path.splitext(os.path.basename(audio))[0]
    downs = t["downbeats"]
    with open(os.path.join(out, stem + ".beats"), "w") as b:
        b.write(f"# {t['name']}: {t['kind']}, {t['bpm']:.2f} BPM, from {t['source']}\n")
        j = 0
        for beat in t["beats"]:
            while j < len(downs) and downs[j] < beat - 0.01:
                j += 1
            b.write(f"{beat:.4f} {1 if j < len(downs) and abs(downs[j] - beat) <= 0.01 else 0}\n")
    chosen.append((t["bpm"], audio))
for _, audio in sorted(chosen):
    print(audio)
EOF
)
((${#tracks[@]} >= 2)) || { echo "fewer than two tracks in the range" >&2; exit 2; }
backwards=()
for ((i = ${#tracks[@]} - 1; i >= 0; i--)); do backwards+=("${tracks[i]}"); done

truths=()
for a in "${tracks[@]}"; do truths+=(--truth "$work/truth/$(basename "${a%.*}").beats"); done
sources=()
for a in "${tracks[@]}"; do sources+=(--source "$a"); done

one() (
    name=$1
    shift
    dir=$work/$name
    mkdir -p "$dir"
    [[ -n ${KEEP_AUDIO:-} ]] || trap 'rm -f "$dir/mix.wav" "$dir/mix-deck1.wav" "$dir/mix-deck2.wav"' EXIT
    "$render" --automix --mode djmix --max-transitions $(($# - 1)) --deck-stems "$dir/mix" \
        --transitions "$dir/transitions.json" --out "$dir/mix.wav" "$@" >"$dir/render.log" 2>&1 ||
        { echo "render $name failed, see $dir/render.log" >&2; exit 2; }
    "$mixcheck" --deck1 "$dir/mix-deck1.wav" --deck2 "$dir/mix-deck2.wav" --transitions "$dir/transitions.json" \
        "${sources[@]}" "${truths[@]}" --json "$dir/check.json" --label "$(printf '%-8s' "$name")" --no-header >"$dir/table.txt" ||
        { echo "mixcheck $name failed" >&2; exit 2; }
)
one forward "${tracks[@]}" &
one reverse "${backwards[@]}" &
status=0
wait -n || status=$?
wait -n || status=$?
((status == 0)) || exit 2

"$mixcheck" --print-header --label "$(printf '%-8s' order)"
cat "$work/forward/table.txt" "$work/reverse/table.txt"
# The verdict, from the JSON: every blend's faults by the decks' own beats.
python3 - "$work/forward/check.json" "$work/reverse/check.json" <<'EOF'
import json, sys
blends = faulty = cuts = 0
for path in sys.argv[1:]:
    for t in json.load(open(path)):
        if t.get("strategy") == "Hard Cut":
            cuts += 1
            continue
        blends += 1
        faults = t.get("ownBeats", {}).get("faults") or []
        if faults:
            faulty += 1
            print(f"  {t['from']} -> {t['to']} ({t['strategy']}): {'; '.join(faults)}")
print(f"{blends} blends judged by the decks' true beats, {faulty} with a fault; {cuts} Hard Cuts")
sys.exit(1 if faulty else 0)
EOF
