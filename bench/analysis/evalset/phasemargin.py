#!/usr/bin/env python3
"""How clearly each onset signal puts the beat's phase where the true beats are.

    phasemargin.py ONSETS DIR [--half tune|held|all] [--only NAME,...] [--cache C]

For every track of DIR/truth whose beats are trusted, runs ONSETS (build/tools/analyze/ryvo-onsets)
once (its text kept in C, /tmp/ph-onsets by default) and, for each signal below, builds the phase
histogram the whole-track fit builds (64 bins over a beat, each peak's phase read against the true
beats around it, a [1, 2, 1] smoothing) and prints
  right/other  the histogram's best near the true beats (within 3/64 of a beat) over its best
               anywhere at least an eighth of a beat from them: below 1 the fit picks a wrong phase
  right/half   the same against the best within 3/64 of a beat of the half-beat
Signals: full (the fit's: peaks of the whole-band flux, by strength), count (the same peaks, one
each), low (peaks of the flux below 120 Hz), harm (120-1500 Hz), bandsum (the four bands each
over its mean, summed, then peaked), kicks (the low band's kicks by level), fit+kick (full and
kicks, each over its own best, summed).
"""
import concurrent.futures as cf
import json
import math
import os
import subprocess
import sys

BINS = 64


def load(onsets_tool, audio, cache):
    path = os.path.join(cache, os.path.basename(audio) + ".txt")
    if not os.path.exists(path):
        out = subprocess.run(["nice", onsets_tool, audio], capture_output=True, text=True, check=True).stdout
        with open(path + ".tmp", "w") as f:
            f.write(out)
        os.replace(path + ".tmp", path)
    env, kicks, rate, sr = {}, [], 0, 0
    for line in open(path):
        p = line.split()
        if p[0] == "rate":
            rate = float(p[1])
        elif p[0] == "samplerate":
            sr = float(p[1])
        elif p[0] == "env":
            env[p[1]] = [float(x) for x in p[2:]]
        elif p[0] == "kick":
            kicks.append((float(p[1]), float(p[2]), float(p[3])))
    return env, kicks, sr


def onset_time(frame, sr):
    return (frame * 512 + 1200.0) / sr


def peaks(v, sr):
    """BeatGridRefiner::onsetPeaks."""
    n = len(v)
    out = []
    if n < 3:
        return out
    prefix = [0.0]
    for x in v:
        prefix.append(prefix[-1] + x)
    half = max(1, int(sr / 512))
    floor = 0.05 * prefix[n] / n
    for i in range(1, n - 1):
        x = v[i]
        if not (x > v[i - 1] and x >= v[i + 1]):
            continue
        lo, hi = max(0, i - half), min(n, i + half + 1)
        if not (x > (prefix[hi] - prefix[lo]) / (hi - lo) and x > floor):
            continue
        y0, y1, y2 = v[i - 1], x, v[i + 1]
        d = y0 - 2 * y1 + y2
        delta = max(-0.5, min(0.5, 0.5 * (y0 - y2) / d)) if d < 0 else 0.0
        out.append((onset_time(i + delta, sr), x))
    return out


def phase_of(t, beats, j):
    """Phase in [0, 1) of time t among the true beats; j a hint index (returned updated)."""
    if t < beats[0]:
        p = beats[1] - beats[0]
        return ((t - beats[0]) / p) % 1.0, 0
    if t >= beats[-1]:
        p = beats[-1] - beats[-2]
        return ((t - beats[-1]) / p) % 1.0, j
    while j + 1 < len(beats) and beats[j + 1] <= t:
        j += 1
    return (t - beats[j]) / (beats[j + 1] - beats[j]), j


def histogram(points, beats):
    h = [0.0] * BINS
    j = 0
    for t, w in points:
        ph, j = phase_of(t, beats, j)
        h[int(ph * BINS) % BINS] += w
    return [h[(b - 1) % BINS] + 2 * h[b] + h[(b + 1) % BINS] for b in range(BINS)]


def dist(b, centre):
    d = abs((b + 0.5) / BINS - centre) % 1.0
    return min(d, 1 - d)


def margins(s):
    right = max(s[b] for b in range(BINS) if dist(b, 0) <= 3 / 64)
    other = max(s[b] for b in range(BINS) if dist(b, 0) >= 1 / 8)
    half = max(s[b] for b in range(BINS) if dist(b, 0.5) <= 3 / 64)
    at = max(range(BINS), key=lambda b: s[b])
    return right / other if other > 0 else math.inf, right / half if half > 0 else math.inf, (at + 0.5) / BINS


def signals(env, kicks, sr):
    full = env["full"]
    harm = [max(0.0, f - l - m - h) for f, l, m, h in zip(full, env["low"], env["mid"], env["high"])]
    out = {}
    pf = peaks(full, sr)
    out["full"] = pf
    out["count"] = [(t, 1.0) for t, _ in pf]
    out["low"] = peaks(env["low"], sr)
    out["harm"] = peaks(harm, sr)
    bands = [env["low"], env["mid"], env["high"], harm]
    means = [sum(b) / len(b) or 1.0 for b in bands]
    summed = [sum(b[i] / m for b, m in zip(bands, means)) for i in range(len(full))]
    out["bandsum"] = peaks(summed, sr)
    out["kicks"] = [(t, lv) for t, lv, _ in kicks]
    return out


NAMES = ["full", "count", "low", "harm", "bandsum", "kicks", "fit+kick"]


def track_row(tool, t, cache):
    env, kicks, sr = load(tool, t["audio"], cache)
    sig = signals(env, kicks, sr)
    row = {}
    hs = {}
    for name, pts in sig.items():
        hs[name] = histogram(pts, t["beats"])
        row[name] = margins(hs[name])
    a, b = hs["full"], hs["kicks"]
    ma, mb = max(a) or 1.0, max(b) or 1.0
    row["fit+kick"] = margins([x / ma + y / mb for x, y in zip(a, b)])
    return row


def main():
    args = sys.argv[1:]
    tool, d = args[0], args[1]
    half = args[args.index("--half") + 1] if "--half" in args else "tune"
    only = set(args[args.index("--only") + 1].split(",")) if "--only" in args else None
    cache = args[args.index("--cache") + 1] if "--cache" in args else "/tmp/ph-onsets"
    os.makedirs(cache, exist_ok=True)
    truths = []
    for f in sorted(os.listdir(os.path.join(d, "truth"))):
        t = json.load(open(os.path.join(d, "truth", f)))
        if not t.get("beatsTrusted", True) or not t.get("beats") or len(t["beats"]) < 8:
            continue
        if half != "all" and t.get("half") != half:
            continue
        if only and t["name"] not in only:
            continue
        truths.append(t)
    jobs = int(os.environ.get("JOBS", "2"))
    with cf.ThreadPoolExecutor(jobs) as ex:
        rows = list(ex.map(lambda t: track_row(tool, t, cache), truths))
    print("track\tkind\t" + "\t".join(f"{n}:oth\t{n}:half\t{n}:at" for n in NAMES))
    for t, r in zip(truths, rows):
        print(f"{t['name']}\t{t['kind']}\t" + "\t".join(f"{r[n][0]:.2f}\t{r[n][1]:.2f}\t{r[n][2]:.2f}" for n in NAMES))
    for n in NAMES:
        o = sorted(r[n][0] for r in rows)
        hf = sorted(r[n][1] for r in rows)
        print(f"# {n}: below 1 vs other {sum(x < 1 for x in o)}/{len(o)}, vs half {sum(x < 1 for x in hf)}; "
              f"smallest vs other {', '.join(f'{x:.2f}' for x in o[:6])}")


if __name__ == "__main__":
    main()
