#!/usr/bin/env python3
"""Tempo and beats of every transition of DJ mixes, from the render's transitions JSON alone.

For each transition: the two tracks, the strategy played, each deck's tempo as played (the
track's grid tempo, 60 / its median beat interval, times the deck's pace over the blend from the
render's trace of deck positions; the pace of a deck is 1 when its tempo is not touched), their
gap, and the two grids as played against each other: at every trace row where both decks move,
how far deck 2's nearest grid beat is from deck 1's, in ms of the mix (median and 90th percentile
of the magnitude). The grids are the tracks' own analysis; whether a grid sits on its track's
beats is what realmusic-tempo.sh's onset columns show. Beside it, the beats as heard: ryvo-mixcheck's
reading of each deck's audio against its track's file (check.json beside the render, "sources":
the grids as played plus each deck's lag behind its file), median and 90th percentile of the size.

Two decks an octave apart (one grid counted double time) are measured against the faster deck's
beat: whether every beat of the slower grid falls on a beat of the faster one. ryvo-mixcheck's
source offset folds both grids' phases at the outgoing deck's beat, which reads a slow grid's beat
that sits on the fast grid's off-beat beat as half a beat off; for those blends the column holds
the same reading made here (the grids as played against the faster beat, plus the two decks' lags
ryvo-mixcheck found), marked "o". Both readings take the grids for the beats; the last column does
not: ryvo-mixcheck's own-grid offset, each deck's kicks (or onsets) against its own grid as played,
the incoming deck's less the outgoing deck's (median and 90th percentile of the size). A grid laid
off its track's kicks (half a beat off, or on a bass line's notes) meets the other grid and still
puts the two decks' kicks apart: that shows here only. ryvo-mixcheck folds that one too at one beat
for both decks; an octave apart, the column holds instead each deck's median hits against its own
grid (ryvo-mixcheck's per-deck readings) added to the grids as played here, marked "o" (a median,
no percentile).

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


def grids_as_played(t, p1, p2, beat, lag_ms=0.0):
    """Median and 90th percentile (ms) of the distance between the decks' nearest grid beats as
    played, modulo `beat` (mix seconds), over the trace rows where both decks move; with `lag_ms`
    (the incoming deck's lag behind its file less the outgoing one's) added, and the signed median
    first: (median of the size, p90 of the size, signed median)."""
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
            # The incoming beat's time less the outgoing one's: + the incoming deck is behind.
            e = o[3 - fromDeck] - o[fromDeck] + lag_ms / 1000.0
            e -= beat * round(e / beat)
            offs.append(e * 1000.0)
    if len(offs) < 10:
        return None, None, None
    sizes = sorted(abs(x) for x in offs)
    return statistics.median(sizes), sizes[int(0.9 * (len(sizes) - 1))], statistics.median(offs)


def name(track):
    return os.path.splitext(os.path.basename(track.get("title") or "?"))[0][:22]


SWAP = re.compile(r"would blend beats (?:on a doubtful beat grid \((.*)\)|that drift apart \((.*)\)) — Hard Cut instead")

def octave_of(a, b):
    """2 or 0.5 when tempo a is an octave of b (within 0.5 %), else None."""
    if not a or not b:
        return None
    return next((r for r in (2.0, 0.5) if abs(a / b / r - 1) <= 0.005), None)


blends = tempo_bad = grid_bad = cuts = octaves = octaves_meet = src_bad = own_bad = 0
for d in sys.argv[1:]:
    with open(os.path.join(d, "transitions.json")) as f:
        data = json.load(f)
    checks = {}
    if os.path.exists(os.path.join(d, "check.json")):
        with open(os.path.join(d, "check.json")) as f:
            checks = {c.get("index"): c for c in json.load(f)}
    swaps = []
    log = os.path.join(d, "render.log")
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            swaps = [m.group(1) or m.group(2) for m in map(SWAP.search, f) if m]
    print(f"== {os.path.basename(d)}: {len(data['transitions'])} transitions; "
          f"{len(swaps)} blends played as Hard Cuts ({'; '.join(sorted(set(swaps))) or '-'})")
    print(f"{'#':>2} {'from':22} {'to':22} {'strategy':28} {'grid BPM out/in':>15} {'played out/in':>15} {'gap':>7} "
          f"{'grids ms med/p90':>16} {'src ms med/p90':>15} {'own ms med/p90':>15}")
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
        octave = octave_of(played_out, played_in)
        one_tempo = not math.isnan(gap) and gap <= 0.5
        # The beat both grids are read against: the outgoing one, or the faster deck's an octave apart.
        beat = 60.0 / max(played_out, played_in) if played_out and played_in else 0
        med = p90 = None
        check = checks.get(i + 1, {})
        src = check.get("sources") or {}
        own_med, own_p90, own_mark = check.get("ownMedianMs"), check.get("ownP90Ms"), ""
        src_med, src_p90, src_mark = src.get("medianMs"), src.get("p90Ms"), ""
        if blend and beat and (one_tempo or octave):
            med, p90, _ = grids_as_played(t, p1, p2, beat)
            if octave:
                src_med = src_p90 = own_med = own_p90 = None
                if check.get("ownInMs") is not None and check.get("ownOutMs") is not None:
                    own_med, own_mark = grids_as_played(t, p1, p2, beat, check["ownInMs"] - check["ownOutMs"])[2], "o"
                if src.get("inLagMs") is not None and src.get("outLagMs") is not None:
                    _, src_p90, src_med = grids_as_played(t, p1, p2, beat, src["inLagMs"] - src["outLagMs"])
                    src_mark = "o"
        marks = []
        if blend:
            blends += 1
            if not one_tempo:
                tempo_bad += 1
                if octave:
                    octaves += 1
                    meet = med is not None and med <= 25
                    octaves_meet += meet
                    marks.append("TEMPO (an octave: every beat of the slower grid " + ("on" if meet else "NOT on") +
                                 " a beat of the faster)")
                else:
                    marks.append("TEMPO")
            elif med is not None and med > 25:
                grid_bad += 1
                marks.append("GRID")
            if src_med is not None and abs(src_med) > 10:
                src_bad += 1
                marks.append("SRC")
            if own_med is not None and abs(own_med) > 10:
                own_bad += 1
                marks.append("OWN")
        else:
            cuts += 1
        grids = f"{med:6.1f}/{p90:6.1f}" if med is not None else "-"
        heard = f"{src_med:6.1f}/{src_p90:5.1f}{src_mark}" if blend and src_med is not None else "-"
        own = (f"{own_med:6.1f}/{own_p90:6.1f}" if own_p90 is not None else f"{own_med:6.1f}/     -{own_mark}") \
            if blend and own_med is not None else "-"
        print(f"{i + 1:>2} {name(t['fromTrack']):22} {name(t['toTrack']):22} {strategy[:28]:28} "
              f"{g_out:7.2f}/{g_in:<7.2f} {played_out:7.2f}/{played_in:<7.2f} {gap:6.2f}% {grids:>16} {heard:>15} {own:>15} {' '.join(marks)}")
print(f"\n{blends} blends: {tempo_bad} with the decks' played tempi more than 0.5 % apart ({octaves} of them an octave "
      f"apart, {octaves_meet} of those with every beat of the slower grid within 25 ms of one of the faster), "
      f"{grid_bad} with the grids as played more than 25 ms apart, {src_bad} with the beats as heard (src) more than "
      f"10 ms apart at the median, {own_bad} with the decks' kicks or onsets against their own grids (own) more than 10 ms "
      f"apart at the median; {cuts} Hard Cuts")
