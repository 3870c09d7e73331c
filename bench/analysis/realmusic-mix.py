#!/usr/bin/env python3
"""Tempo and beats of every transition of DJ mixes, from the render's transitions JSON alone.

For each transition: the two tracks, the strategy played, each deck's tempo as played (the
track's grid tempo, 60 / its median beat interval, times the deck's pace over the blend from the
render's trace of deck positions; the pace of a deck is 1 when its tempo is not touched), their
gap, and the two grids as played against each other: at every trace row where both decks move,
how far deck 2's nearest grid beat is from deck 1's, in ms of the mix (median and 90th percentile
of the magnitude). The grids are the tracks' own analysis; whether a grid sits on its track's
beats is what realmusic-tempo.sh's onset columns show.

A transition blends beats unless it is a Hard Cut. Marks: "TEMPO" a blend whose played tempi
differ by more than 0.5 % (an octave apart counts as apart too, and says so: the beats meet
every other beat, but the two grids name different beats), "GRID" a blend whose grids as
played are more than 25 ms apart at the median. The summary counts both, and the Hard Cuts the
engine played in place of a blend (from the render's log: a tempo gap too wide, a doubtful grid).

Usage: realmusic-mix.py RENDER_DIR...   (each holding transitions.json and render.log)
"""
import json
import math
import os
import re
import statistics
import sys


def grid_bpm(track):
    g = track.get("beatGrid") or []
    if len(g) < 2:
        return 0.0
    d = sorted(b - a for a, b in zip(g, g[1:]))
    return 60.0 / d[len(d) // 2]


def pace(trace, deck, start, end):
    """Median of the deck's position steps over mix steps, where it moves forward without a jump."""
    rates = []
    rows = [r for r in trace if start <= r[0] <= end]
    for a, b in zip(rows, rows[1:]):
        dt = b[0] - a[0]
        dp = b[deck] - a[deck]
        if dt > 0 and 0 < dp < 2 * dt:
            rates.append(dp / dt)
    return statistics.median(rates) if len(rates) >= 10 else None


def nearest_beat_offset(grid, pos):
    """Track seconds from pos to the nearest grid beat (+: the beat is later)."""
    import bisect
    i = bisect.bisect_left(grid, pos)
    cands = [grid[j] - pos for j in (i - 1, i) if 0 <= j < len(grid)]
    return min(cands, key=abs) if cands else None


def grids_as_played(t, p1, p2):
    g = {1: t["fromTrack"].get("beatGrid") or [], 2: t["toTrack"].get("beatGrid") or []}
    fromDeck = t["fromDeck"]
    deckGrid = {fromDeck: g[1], 3 - fromDeck: g[2]}
    paces = {1: p1, 2: p2}
    offs = []
    trace = [r for r in t.get("trace", []) if t["start"] <= r[0] <= t["end"]]
    for a, b in zip(trace, trace[1:]):
        if not all(0 < b[d] - a[d] < 2 * (b[0] - a[0]) for d in (1, 2)):
            continue
        o = {}
        for d in (1, 2):
            x = nearest_beat_offset(deckGrid[d], b[d])
            if x is None or not paces[d]:
                break
            o[d] = x / paces[d]
        else:
            beat = 60.0 / (grid_bpm(t["fromTrack"]) * paces[fromDeck])
            e = o[1] - o[2]
            e -= beat * round(e / beat)
            offs.append(abs(e) * 1000.0)
    if len(offs) < 10:
        return None, None
    offs.sort()
    return statistics.median(offs), offs[int(0.9 * (len(offs) - 1))]


def name(track):
    return os.path.splitext(os.path.basename(track.get("title") or "?"))[0][:22]


SWAP = re.compile(r"would blend beats (?:on a doubtful beat grid \((.*)\)|that drift apart \((.*)\)) — Hard Cut instead")

blends = tempo_bad = grid_bad = cuts = 0
for d in sys.argv[1:]:
    with open(os.path.join(d, "transitions.json")) as f:
        data = json.load(f)
    swaps = []
    log = os.path.join(d, "render.log")
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            swaps = [m.group(1) or m.group(2) for m in map(SWAP.search, f) if m]
    print(f"== {os.path.basename(d)}: {len(data['transitions'])} transitions; "
          f"{len(swaps)} blends played as Hard Cuts ({'; '.join(sorted(set(swaps))) or '-'})")
    print(f"{'#':>2} {'from':22} {'to':22} {'strategy':28} {'grid BPM out/in':>15} {'played out/in':>15} {'gap':>7} "
          f"{'grids ms med/p90':>16}")
    for i, t in enumerate(data["transitions"]):
        fromDeck = t["fromDeck"]
        p_out = pace(t.get("trace", []), fromDeck, t["start"], t["end"])
        p_in = pace(t.get("trace", []), 3 - fromDeck, t["start"], t["end"])
        g_out, g_in = grid_bpm(t["fromTrack"]), grid_bpm(t["toTrack"])
        strategy = t.get("strategy", "-")
        if not t["toTrack"].get("beatGrid"):
            # The mix's end: the last track plays out with nothing after it.
            print(f"{i + 1:>2} {name(t['fromTrack']):22} {'(end of the mix)':22}")
            continue
        blend = strategy != "Hard Cut"
        played_out = g_out * p_out if p_out else 0
        played_in = g_in * p_in if p_in else 0
        gap = abs(played_out / played_in - 1) * 100 if played_out and played_in else float("nan")
        p1 = p_out if fromDeck == 1 else p_in
        p2 = p_in if fromDeck == 1 else p_out
        med, p90 = grids_as_played(t, p1, p2) if blend and not math.isnan(gap) and gap <= 0.5 else (None, None)
        marks = []
        if blend:
            blends += 1
            if math.isnan(gap) or gap > 0.5:
                tempo_bad += 1
                ratio = played_out / played_in if played_in else 0
                octave = any(abs(ratio / r - 1) <= 0.005 for r in (2.0, 0.5))
                marks.append("TEMPO (an octave: the grids name different beats)" if octave else "TEMPO")
            elif med is not None and med > 25:
                grid_bad += 1
                marks.append("GRID")
        else:
            cuts += 1
        grids = f"{med:6.1f}/{p90:6.1f}" if med is not None else "-"
        print(f"{i + 1:>2} {name(t['fromTrack']):22} {name(t['toTrack']):22} {strategy[:28]:28} "
              f"{g_out:7.2f}/{g_in:<7.2f} {played_out:7.2f}/{played_in:<7.2f} {gap:6.2f}% {grids:>16} {' '.join(marks)}")
print(f"\n{blends} blends: {tempo_bad} with the decks' played tempi more than 0.5 % apart, "
      f"{grid_bad} with the grids as played more than 25 ms apart; {cuts} Hard Cuts")
