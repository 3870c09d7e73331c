#!/usr/bin/env python3
"""Which of the analysis's steps that move a reading win on the evaluation set.

    rules.py DIR [--label L] [--half tune|held|all] [-v]

Reads the analyses score.py kept (DIR/runs/L/NAME.json and .log) and, for every step whose log
line says it moved the tempo level or the grid's phase, compares what the step was given with what
it made against the track's truth:
  tempo steps  "OCTAVE FIX a → b", "3:2 FIX a → b", "BEAT LEVEL a → b (why)", the genre's
               "BPM DOUBLED / correction a → b": right when within 2 % of the truth
  kick move    "Beat grid moved onto the kicks: +x ms", told apart by whether it went to where
               most kicks are (a fraction of a beat) or nudged the grid onto the kicks near it: the grid's offset to the true beats before
               (the final offset less the move) and after; right when within 20 ms of a true beat
               (an offset is taken as a phase of the beat: a grid half a beat off is wrong either
               way, and counts, though score.py calls it drift; a grid whose beats spread round
               the beat is left out)
  swing move   "Beat grid moved off the swung off-beat: +x ms", the fit's own step, before the kicks
               are read: the offset before (the final offset less this move and the kicks') and after
               (less the kicks'), judged as the kick move
  kick keep    "Beat grid kept: the kicks +x ms off it … fall between its beats": the move onto the
               kicks the harmony vetoed, and "Beat grid kept: the low band gathers +x ms off it",
               the move to none of its sixteenths: the offset the move would have made (the final
               offset plus x) against the final offset
  half beat    "Beat grid moved half a beat: the bars' harmony changes between its beats", after
               the kicks' steps and before the bar phase: the offset before (half a beat from the
               one after) against the one after; the kicks' steps above are judged on the grid
               before it, and the kicks' lines its second reading of them logs are left out
  attack move  "Beat grid moved onto the attacks: +x ms", the last step (every step above is judged
               on the grid before it): the final offset less x against the final offset
  bar phase    "Bar phase: bar 1 starts p beats after …": the bar-line error before (the final
               error plus p) and after; right when 0
A step wins a track when it made a wrong reading right, loses one when it made a right reading
wrong; for tempo an octave of the truth stands between (a step from an octave to a 4:5 of the
truth loses, one from a 2:3 to an octave wins). Prints per step (and per reason for the beat level): fired, won, lost, neither; with -v
each track the step moved.
"""
import json
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score as S  # noqa: E402

ARROW = r"([\d.]+) → ([\d.]+)"


def right_tempo(x, t):
    """2 at the truth, 1 at an octave of it, 0 at any other ratio."""
    return 2 if abs(x / t - 1) <= 0.02 else 1 if S.verdict(x, t) in ("x2", "/2") else 0


def beat_phase(grid, beats, period):
    """The grid's offset to the true beats in ms, as a phase of the beat (within ± half a beat):
    the direction of the mean of its beats' places on the beat's circle; None when they spread
    round it (a grid that drifts through the beats)."""
    lo, hi = max(grid[0], beats[0]), min(grid[-1], beats[-1])
    g = [x for x in grid if lo <= x <= hi]
    if len(g) < 8:
        return None
    d = S.nearest_diffs(g, beats)
    c = sum(math.cos(2 * math.pi * x * 1000 / period) for x in d) / len(d)
    s = sum(math.sin(2 * math.pi * x * 1000 / period) for x in d) / len(d)
    if math.hypot(c, s) < 0.7:
        return None
    return math.atan2(s, c) / (2 * math.pi) * period


def main():
    args = [a for a in sys.argv[1:] if a != "-v"]
    verbose = "-v" in sys.argv
    top = os.path.abspath(args[0])
    opt = dict(zip(args[1::2], args[2::2]))
    label, half = opt.get("--label", "base"), opt.get("--half", "all")
    stats = {}

    def note(step, before_ok, after_ok, name, detail):
        s = stats.setdefault(step, {"fired": 0, "won": [], "lost": [], "neither": []})
        s["fired"] += 1
        key = "won" if after_ok > before_ok else "lost" if before_ok > after_ok else "neither"
        s[key].append(f"{name} ({detail})")

    for f in sorted(os.listdir(os.path.join(top, "truth"))):
        t = json.load(open(os.path.join(top, "truth", f)))
        if half != "all" and t["half"] != half:
            continue
        base = os.path.join(top, "runs", label, t["name"])
        if not os.path.exists(base + ".log"):
            continue
        log = open(base + ".log", errors="replace").read()
        try:
            a = json.load(open(base + ".json"))
        except ValueError:
            continue
        truth = t["bpm"]
        for m in re.finditer(r"OCTAVE FIX: " + ARROW, log):
            x, y = float(m.group(1)), float(m.group(2))
            note("tempo: octave fix (first reading)", right_tempo(x, truth), right_tempo(y, truth), t["name"], f"{x}→{y}, truth {truth}")
        for m in re.finditer(r"3:2 FIX: " + ARROW, log):
            x, y = float(m.group(1)), float(m.group(2))
            note("tempo: 3:2 fix (first reading)", right_tempo(x, truth), right_tempo(y, truth), t["name"], f"{x}→{y}, truth {truth}")
        for m in re.finditer(r"BEAT LEVEL: " + ARROW + r" BPM \(([^)]*)\)", log):
            x, y = float(m.group(1)), float(m.group(2))
            note("tempo: beat level, " + m.group(3), right_tempo(x, truth), right_tempo(y, truth), t["name"], f"{x}→{y}, truth {truth}")
        for m in re.finditer(r"BPM (?:DOUBLED[^:]*|correction): " + ARROW, log):
            x, y = float(m.group(1)), float(m.group(2))
            note("tempo: genre range", right_tempo(x, truth), right_tempo(y, truth), t["name"], f"{x}→{y}, truth {truth}")
        if not a.get("beatGrid"):
            continue
        row = S.score(t, a, {"aubio": 0, "bpmtools": 0})
        if row["v_grid"] != "=":
            continue
        period = 60000 / truth

        def on_beat(ms):
            ms = (ms + period / 2) % period - period / 2
            return abs(ms) <= 20
        moves = [(float(m.group(1)), "% of the kicks there" in m.group(2))
                 for m in re.finditer(r"moved onto the kicks: ([+-][\d.]+) ms(.*)", log)]
        # A grid half a beat off reads as "drift" in score.py (its nearest-beat differences sit
        # either side of half a beat), yet it is steady: its phase is judged on the beat's circle.
        final = beat_phase(a["beatGrid"], t["beats"], period) if t.get("beatsTrusted", True) else None
        # The move onto the sounds' start comes last: the steps before it are judged on the grid
        # it was given.
        attack = re.search(r"moved onto the attacks: ([+-][\d.]+) ms", log)
        after = final
        if attack and final is not None:
            after = (final - float(attack.group(1)) + period / 2) % period - period / 2
            note("phase: moved onto the attacks", on_beat(after), on_beat(final), t["name"], f"{after:+.1f}→{final:+.1f} ms")
        kicks_log = log
        # The half-beat move comes after the kicks' steps, which are judged on the grid before it;
        # the kicks read again on the moved grid log lines of their own, left out here.
        halfway = re.search(r"Beat grid moved half a beat", log)
        if halfway:
            kicks_log = log[:halfway.start()]
            if after is not None:
                before = (after + period) % period - period / 2
                note("phase: moved half a beat onto the bars' harmony", on_beat(before), on_beat(after), t["name"],
                     f"{before:+.1f}→{after:+.1f} ms")
                after = before
        if moves and after is not None:
            before = (after - sum(x for x, _ in moves) + period / 2) % period - period / 2
            kind = "to where most kicks are" if moves[0][1] else "a nudge onto the kicks near the beat"
            note("phase: moved onto the kicks, " + kind, on_beat(before), on_beat(after), t["name"], f"{before:+.1f}→{after:+.1f} ms")
        swung = re.search(r"moved off the swung off-beat: ([+-][\d.]+) ms", log)
        if swung and after is not None:
            fitted = (after - sum(x for x, _ in moves) + period / 2) % period - period / 2
            before = (fitted - float(swung.group(1)) + period / 2) % period - period / 2
            note("phase: moved off the swung off-beat", on_beat(before), on_beat(fitted), t["name"], f"{before:+.1f}→{fitted:+.1f} ms")
        for pattern, step in ((r"Beat grid kept: the kicks ([+-][\d.]+) ms off it .* fall between its beats",
                               "phase: kept off the kicks half a beat away"),
                              (r"Beat grid kept: the low band gathers ([+-][\d.]+) ms off it",
                               "phase: kept off a low band on none of its sixteenths")):
            kept = re.search(pattern, kicks_log)
            if kept and after is not None:
                moved = (after + float(kept.group(1)) + period / 2) % period - period / 2
                note(step, on_beat(moved), on_beat(after), t["name"], f"{moved:+.1f} ms had it moved, {after:+.1f} ms kept")
        if row["off"] is None or row["drift"]:
            continue
        m = re.search(r"Bar phase: bar 1 starts (\d+) beats after", log)
        if m and row["bar"] is not None:
            n = int((a.get("timeSignature") or "4/4").split("/")[0])
            p = int(m.group(1))
            before = (row["bar"] + p + n // 2) % n - n // 2
            note("phase: bar phase", before == 0, row["bar"] == 0, t["name"], f"bar error {before:+d}→{row['bar']:+d}")
    print(f"{'step':58s} fired  won lost neither")
    for step, s in sorted(stats.items()):
        print(f"{step[:58]:58s} {s['fired']:5d} {len(s['won']):4d} {len(s['lost']):4d} {len(s['neither']):7d}")
        if verbose:
            for k in ("won", "lost", "neither"):
                for x in s[k]:
                    print(f"    {k:7s} {x}")


if __name__ == "__main__":
    main()
