#!/usr/bin/env bash
# What a playing window costs and whether the output drops out: plays a DJ mix of real music
# (--automix) with the main window shown, records the sound server's monitor meanwhile, and
# reports the program's processor use (cores, from its own clock ticks, after the splash) and the
# recording's silent gaps (monitor-gaps.py). Uses the DISPLAY, XDG_RUNTIME_DIR and default
# PulseAudio sink of the calling shell (a null sink: see scripts/services.sh), and a fresh HOME.
# Usage: bench/window/playing-window.sh RYVO_BINARY SECONDS WORK_DIR [extra ryvo arguments]
# Environment: MONITOR (default ryvo_null.monitor); the renderer's own variables
# (LIBGL_ALWAYS_SOFTWARE, QT_QUICK_BACKEND...) pass through. The load average is printed at the
# start and the end; run a load beside it (stress-ng --cpu N) to measure a busy desktop.
set -euo pipefail
bin=$1 seconds=$2 work=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
music=/usr/share/games/singularity/music
tracks=("$music/Nebula.ogg" "$music/Aberrations.ogg" "$music/By-Product.ogg" "$music/Deprecation.ogg"
        "$music/Inevitable.ogg")
mkdir -p "$work"; rm -rf "$work/home"; mkdir -p "$work/home"
echo "start: $(uptime)"
parecord --latency-msec=20 -d "${MONITOR:-ryvo_null.monitor}" --file-format=wav "$work/monitor.wav" &
rec=$!
HOME=$work/home "$bin" "$@" --automix "${tracks[@]}" >"$work/ryvo.log" 2>&1 &
app=$!
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# The measurement starts once the first track plays (the files are decoded first: on a loaded
# machine that takes minutes) and the splash has gone.
until grep -q "▶️ Playing" "$work/ryvo.log"; do kill -0 "$app" || exit 1; sleep 1; done
sleep 5
echo "playing: $(uptime)"
t0=$(ticks "$app"); w0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks "$app" || echo "$t0"); w1=$(date +%s.%N)
echo "end: $(uptime)"
kill -INT "$rec" "$app"; wait "$rec" 2>/dev/null || true
wait "$app" 2>/dev/null || true
awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$w0" -v b="$w1" \
    'BEGIN { printf "program: %.3f cores over %.0f s of play\n", t / hz / (b - a), b - a }'
echo "underruns logged: $(grep -ci underrun "$work/ryvo.log" || true)"
grep -E "Audio thread|scene graph|renderer" "$work/ryvo.log" | head -5 || true
python3 "$here/monitor-gaps.py" "$work/monitor.wav" 10
