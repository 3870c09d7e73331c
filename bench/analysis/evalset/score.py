#!/usr/bin/env python3
"""Scores the analysis on the evaluation set that evalset.py builds.

    score.py ANALYZE DIR [--label L] [--half tune|held|all] [--tsv OUT] [--only NAME,...]

Runs ANALYZE (build/tools/analyze/ryvo-analyze) on every track of DIR/truth (3 at once, JOBS to
change; the environment passes through), keeps each result in DIR/runs/L/NAME.json (L defaults to
"base"; a kept result is reused), reads aubio's and bpm-tools' tempi once per track
(DIR/peers/NAME.json), and prints one row per track and a summary per half:
  truth      the track's tempo
  bpm, smartBPM, grid   our readings (grid: 60 / the grid's median interval), each with its
             verdict against the truth: "=" within 2 %, "x2" or "/2" an octave (within 2 %), else
             the ratio
  off        the grid against the true beats, ms (+: the grid comes later): the median of the
             nearest-beat differences, taken from the sparser of the two beat lists, so a grid at
             half the tempo is judged on its own beats; "drift" when the median absolute difference
             is above a quarter of the beat
  bar        bar-line error in beats: where the true downbeats fall among the grid's bars (their
             most common position; 0 is right, -1 a beat early); "-" when the grid tempo is not
             the truth or the truth has no bars; "mN" where the grid's bars have N beats and the
             truth's another number (the metre is wrong: no bar error in beats, and not exact)
  pbar       the same error of the bars the mix lays its phrases on ("phraseBars": the grid's beat
             nearest their first line inside the grid is taken as their "one")
  conf       the grid confidence
  aubio, bpmt  the peers' tempi and verdicts
  exact      the grid at the truth, within 20 ms of the true beats, and its bars right (or no bars
             known, with the metre right); "-" where the truth's beats are not trusted (the phase is not scored)
Summary: tempo right (smartBPM at the truth), octaves, other ratios, the peers' right counts,
exact grids, and whether every exact grid's confidence is above every other's (pairs not
ordered, the AUC, and how many grids the engine would trust: confidence 0.7 or more).
"""
import concurrent.futures as cf
import json
import os
import re
import statistics
import subprocess
import sys


def verdict(x, t):
    if not x or not t:
        return "?"
    r = x / t
    if abs(r - 1) <= 0.02:
        return "="
    if abs(r / 2 - 1) <= 0.02:
        return "x2"
    if abs(r * 2 - 1) <= 0.02:
        return "/2"
    return f"{r:.3f}"


def nearest_diffs(src, dst):
    """For each time of src, the signed difference to the nearest time of dst (src - dst)."""
    out, j = [], 0
    for s in src:
        while j + 1 < len(dst) and dst[j + 1] <= s:
            j += 1
        d = s - dst[j]
        if j + 1 < len(dst) and abs(dst[j + 1] - s) < abs(d):
            d = s - dst[j + 1]
        out.append(d)
    return out


def grid_offset(grid, beats):
    lo, hi = max(grid[0], beats[0]), min(grid[-1], beats[-1])
    g = [x for x in grid if lo <= x <= hi]
    b = [x for x in beats if lo <= x <= hi]
    if len(g) < 8 or len(b) < 8:
        return None, None
    if len(g) <= len(b):
        d = nearest_diffs(g, b)
    else:
        d = [-x for x in nearest_diffs(b, g)]
    return statistics.median(d) * 1000, statistics.median(abs(x) for x in d) * 1000


def bar_error(grid, per_bar, downbeats, interval, first=0):
    """`first`: the grid index the bars start from (bar lines on first, first + per_bar, ...)."""
    counts = {}
    for t in downbeats:
        k = min(range(len(grid)), key=lambda i: abs(grid[i] - t)) if len(grid) < 64 else None
        if k is None:   # bisect by hand: grids are long
            lo, hi = 0, len(grid) - 1
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if grid[mid] <= t:
                    lo = mid
                else:
                    hi = mid
            k = lo if abs(grid[lo] - t) <= abs(grid[hi] - t) else hi
        if abs(grid[k] - t) > interval / 4 or not (grid[0] <= t <= grid[-1]):
            continue
        p = (k - first) % per_bar
        counts[p] = counts.get(p, 0) + 1
    if not counts:
        return None
    p = max(counts, key=counts.get)
    # The first downbeat sits on grid beat p of a bar: the grid's bar lines are p beats late of it,
    # i.e. the grid calls "one" p beats before the true one (negative when early by the wrap).
    return p if p <= per_bar // 2 else p - per_bar


def peers(top, t):
    path = os.path.join(top, "peers", t["name"] + ".json")
    if os.path.exists(path):
        return json.load(open(path))
    raw = subprocess.run(["sox", t["audio"], "-t", "raw", "-r", "44100", "-e", "float", "-b", "32", "-c", "1", "-"],
                         capture_output=True).stdout
    b = subprocess.run(["bpm", "-m", "60", "-x", "200"], input=raw, capture_output=True).stdout.decode().strip()
    out = subprocess.run(["aubio", "tempo", "-i", t["audio"]], capture_output=True).stdout.decode()
    m = re.findall(r"([\d.]+) bpm", out)
    p = {"bpmtools": float(b) if b else 0.0, "aubio": float(m[-1]) if m else 0.0}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    json.dump(p, open(path, "w"))
    return p


def analyse(analyze, top, label, t):
    path = os.path.join(top, "runs", label, t["name"] + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        r = subprocess.run([analyze, t["audio"]], capture_output=True)
        lines = r.stdout.decode().strip().split("\n")
        with open(path, "w") as f:
            f.write(lines[-1] if lines else "{}")
        with open(path[:-5] + ".log", "w") as f:
            f.write(r.stderr.decode(errors="replace"))
    try:
        return json.load(open(path))
    except ValueError:
        return {}


def score(t, a, p):
    row = {"track": t["name"], "kind": t["kind"] + ("*" if t.get("generated") else ""), "half": t["half"],
           "truth": t["bpm"], "aubio": p["aubio"], "bpmt": p["bpmtools"],
           "v_aubio": verdict(p["aubio"], t["bpm"]), "v_bpmt": verdict(p["bpmtools"], t["bpm"])}
    grid = a.get("beatGrid") or []
    row.update(bpm=a.get("bpm", 0), smart=a.get("smartBPM", 0), conf=a.get("gridConfidence"),
               error=a.get("error"))
    iv = statistics.median(b - x for x, b in zip(grid, grid[1:])) if len(grid) > 2 else 0
    row["grid"] = 60 / iv if iv else 0
    for k in ("bpm", "smart", "grid"):
        row["v_" + k] = verdict(row[k], t["bpm"])
    off = mad = None
    if len(grid) > 8:
        off, mad = grid_offset(grid, t["beats"])
    row["off"], row["mad"] = off, mad
    row["drift"] = mad is not None and mad > 60000 / t["bpm"] / 4
    per_bar = int((a.get("timeSignature") or "4/4").split("/")[0])
    # Bars of the wrong length have no error in beats: the true downbeats fall on every position
    # of them in turn, and the most common one says nothing.
    row["meter"], row["truth_bpb"] = per_bar, t.get("beatsPerBar", 4)
    row["meter_ok"] = per_bar == t.get("beatsPerBar", 4) if t.get("downbeats") else None
    row["bar"] = None
    if row["v_grid"] == "=" and t.get("downbeats") and not row["drift"] and row["meter_ok"]:
        row["bar"] = bar_error(grid, per_bar, t["downbeats"], iv)
    row["pbar"] = None
    lines = [x for x in a.get("phraseBars") or [] if x >= grid[0] - iv / 4] if grid else []
    if row["bar"] is not None and lines:
        first = min(range(len(grid)), key=lambda i: abs(grid[i] - lines[0]))
        row["pbar"] = bar_error(grid, per_bar, t["downbeats"], iv, first)
    # None where the truth's beats are no truth of the phase: neither exact nor wrong.
    row["exact"] = (row["v_grid"] == "=" and mad is not None and abs(off) <= 20 and mad <= 20
                    and (not t.get("downbeats") or (row["meter_ok"] and row["bar"] == 0))) if t.get("beatsTrusted", True) else None
    return row


def fmt(x, f):
    return "-" if x is None else format(x, f)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        sys.exit(2)
    analyze, top = args[0], os.path.abspath(args[1])
    opt = dict(zip(args[2::2], args[3::2]))
    label, half = opt.get("--label", "base"), opt.get("--half", "all")
    only = set(opt["--only"].split(",")) if "--only" in opt else None
    truths = []
    for f in sorted(os.listdir(os.path.join(top, "truth"))):
        t = json.load(open(os.path.join(top, "truth", f)))
        if (half == "all" or t["half"] == half) and (only is None or t["name"] in only):
            truths.append(t)
    with cf.ThreadPoolExecutor(int(os.environ.get("JOBS", "3"))) as ex:
        analyses = list(ex.map(lambda t: analyse(analyze, top, label, t), truths))
        peer = list(ex.map(lambda t: peers(top, t), truths))
    rows = [score(t, a, p) for t, a, p in zip(truths, analyses, peer)]
    cols = ["track", "kind", "half", "truth", "bpm", "smart", "grid", "v_bpm", "v_smart", "v_grid", "off", "mad",
            "meter", "bar", "pbar", "conf", "aubio", "v_aubio", "bpmt", "v_bpmt", "exact"]
    if "--tsv" in opt:
        with open(opt["--tsv"], "w") as f:
            f.write("\t".join(cols) + "\n")
            for r in rows:
                f.write("\t".join("" if r[c] is None else (f"{r[c]:.3f}" if isinstance(r[c], float) else str(r[c]))
                                  for c in cols) + "\n")
    print(f"{'track':28s} {'kind':11s} {'half':4s} {'truth':>7s} {'bpm':>7s} {'smart':>7s} {'grid':>7s} "
          f"{'v:bpm':>6s} {'smart':>6s} {'grid':>6s} {'off ms':>7s} {'bar':>4s} {'conf':>5s} "
          f"{'aubio':>7s} {'v':>6s} {'bpmt':>7s} {'v':>6s} exact")
    for r in sorted(rows, key=lambda r: (r["half"], r["kind"], r["track"])):
        if r["error"]:
            print(f"{r['track'][:28]:28s} {r['kind']:11s} {r['half']:4s} {r['truth']:7.2f} error {r['error']}")
            continue
        off = "drift" if r["drift"] else fmt(r["off"], "+.1f")
        print(f"{r['track'][:28]:28s} {r['kind']:11s} {r['half']:4s} {r['truth']:7.2f} {r['bpm']:7.2f} {r['smart']:7.2f} "
              f"{r['grid']:7.2f} {r['v_bpm']:>6s} {r['v_smart']:>6s} {r['v_grid']:>6s} {off:>7s} {'m' + str(r['meter']) if r['meter_ok'] is False else fmt(r['bar'], '+d'):>4s} "
              f"{fmt(r['conf'], '.2f'):>5s} {r['aubio']:7.2f} {r['v_aubio']:>6s} {r['bpmt']:7.2f} {r['v_bpmt']:>6s} "
              f"{'-' if r['exact'] is None else 'yes' if r['exact'] else 'no'}")
    for h in ("tune", "held"):
        rs = [r for r in rows if r["half"] == h]
        if not rs:
            continue
        n = len(rs)

        def count(key, vals):
            return sum(r[key] in vals for r in rs)
        octv = ("x2", "/2")
        other = [r["track"] for r in rs if r["v_smart"] not in ("=",) + octv]
        exact = [r for r in rs if r["exact"]]
        wrong = [r for r in rs if r["exact"] is False]
        phased = len(exact) + len(wrong)
        lo = min((r["conf"] or 0 for r in exact), default=None)
        inverted = sum(1 for e in exact for w in wrong if (w["conf"] or 0) >= (e["conf"] or 0))
        # The chance that an exact grid's confidence is above a wrong one's, ties counting half.
        auc = (sum(1.0 if (e["conf"] or 0) > (w["conf"] or 0) else 0.5 if (e["conf"] or 0) == (w["conf"] or 0) else 0.0
                   for e in exact for w in wrong) / (len(exact) * len(wrong))) if exact and wrong else None
        kinds = sorted({r["kind"].rstrip("*") for r in rs})
        per_kind = ", ".join(f"{k} {sum(r['kind'].rstrip('*') == k for r in rs)}" for k in kinds)
        print(f"\n[{h}] {n} tracks ({per_kind})")
        print(f"  smartBPM at truth {count('v_smart', ['='])}/{n} ({100 * count('v_smart', ['=']) / n:.0f} %), "
              f"octave {count('v_smart', octv)}, other ratio {len(other)} {other}")
        print(f"  bpm at truth {count('v_bpm', ['='])}, grid at truth {count('v_grid', ['='])}; "
              f"peers at truth: aubio {count('v_aubio', ['='])}, bpm-tools {count('v_bpmt', ['='])}")
        print(f"  exact grids (truth tempo, within 20 ms, bars right) {len(exact)}/{phased} with true beats "
              f"({100 * len(exact) / max(1, phased):.0f} %); "
              f"bars right {sum(r['bar'] == 0 for r in rs)} of {sum(r['bar'] is not None for r in rs)} with bars read, "
              f"phrase bars right {sum(r['pbar'] == 0 for r in rs)} of {sum(r['pbar'] is not None for r in rs)}; "
              f"metre right {sum(r['meter_ok'] is True for r in rs)} of {sum(r['meter_ok'] is not None for r in rs)} with bars known "
              f"(wrong: {', '.join(r['track'] + ' ' + str(r['meter']) + ' for ' + str(r['truth_bpb']) for r in rs if r['meter_ok'] is False)})")
        print(f"  confidence: exact min {fmt(lo, '.2f')}, wrong max {fmt(max((r['conf'] or 0 for r in wrong), default=None), '.2f')}; "
              f"{inverted} of {len(exact) * len(wrong)} exact/wrong pairs not ordered, AUC {fmt(auc, '.3f')}; "
              f"trusted (0.7 or more) {sum((r['conf'] or 0) >= 0.7 for r in rs)}, "
              f"exact {sum((r['conf'] or 0) >= 0.7 for r in exact)}, wrong {sum((r['conf'] or 0) >= 0.7 for r in wrong)}")


if __name__ == "__main__":
    main()
