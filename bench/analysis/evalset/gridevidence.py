#!/usr/bin/env python3
"""How well each piece of the grid's evidence tells exact grids from wrong ones.

    gridevidence.py DIR [--label L] [--fit F1,F2,...] [--show]

Reads the analyses score.py kept (DIR/runs/L/NAME.json and .log), takes the "Grid evidence:" line
each log holds (see analysis/GridConfidence) and the track's verdict from score.py (exact: the
grid at the truth, within 20 ms of the true beats, bars right), and prints per half, for every
figure of the evidence and a few made from them, the AUC of exact against not exact: the chance
that an exact grid's figure is above a wrong one's (1: every exact grid above every wrong one;
0.5: no better than chance; below 0.5: the figure points the wrong way). The stored grid
confidence is scored the same way ("conf").

With --fit, a logistic regression on the named figures is fitted on the tune half only (standard
scores from the tune half, a small ridge) and its AUC printed for both halves, with its weights in
the figures' own units, and its leave-one-out AUC on the tune half (each tune track scored by a fit
on the others: the figure to choose terms by). --show prints each track's figures and verdict.

The stored confidence weighs threeHalvesNeg,barClear,fitResidualNeg,onsetMarginKicks (chosen on
the tune half by leave-one-out AUC; see analysis/GridConfidence.cpp) and barNamed (whether any kind
of the bar evidence names the beat the grid lays its bars from). tempoPrior and bpm are
printed for comparison only: how usual a tempo is says nothing about this track's grid, and the
mix of tempi here is this set's, not a library's.
"""
import json
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score as S  # noqa: E402


def evidence(log):
    m = re.search(r"Grid evidence: (.*?), grid confidence", log)
    if not m:
        return None
    out = {}
    for kv in m.group(1).split():
        k, v = kv.split("=")
        out[k] = None if v == "-" else float(v)
    return out


def derived(e):
    """Figures made from the evidence, each oriented so that more means a better grid."""
    d = dict(e)
    rivals = [e["atDouble"], e["atThreeHalves"], e["atTwoThirds"]]
    d["periodMargin"] = e["atBeat"] - max(rivals)
    d["beatOverDouble"] = e["atBeat"] - e["atDouble"]
    d["beatOverHalf"] = e["atBeat"] - e["atHalf"]
    on, off = e["onsetsOnBeat"], e["onsetsHalfOff"]
    d["onsetSharp"] = on / (on + off) if on + off > 0 else 0.5
    d["onsetMargin"] = on - off
    ev, od = e["evenBeats"], e["oddBeats"]
    d["evenness"] = min(ev, od) / max(ev, od) if max(ev, od) > 0 else 0
    d["onsetOffsetAbs"] = -abs(e["onsetOffsetMs"])
    if e.get("kicksOnBeat") is not None:
        kon, koff = e["kicksOnBeat"], e["kicksHalfOff"]
        d["kickSharp"] = kon / (kon + koff) if kon + koff > 0 else 0.5
        d["kickBestAbs"] = -abs(e["kicksBestMs"])
        d["kickOnOverBest"] = kon / e["kicksBestShare"] if e["kicksBestShare"] else 0
        d["kickMargin"] = kon - koff
    else:
        d["kickSharp"] = d["kickBestAbs"] = d["kickOnOverBest"] = d["kickMargin"] = None
    # Where the onsets or, where there are kicks, the kicks side with the grid's beats against
    # the points half a beat off: open hats on the off-beats outweigh the beat in the onsets of
    # much dance music, whose kicks still mark the beat.
    d["phaseMargin"] = max(d["onsetMargin"], d["kickMargin"] if d["kickMargin"] is not None else -1)
    # The onsets' margin, not counted against the grid where its kicks mark the beat (as the
    # stored confidence weighs it).
    km = d["kickMargin"]
    d["onsetMarginKicks"] = max(d["onsetMargin"], 0) if km is not None and km > 0.1 else d["onsetMargin"]
    d["readingAgrees"] = 1.0 if abs(e["readingRatio"] - 1) <= 0.02 else 0.0
    d["readingOff"] = -abs(math.log2(e["readingRatio"])) if e["readingRatio"] > 0 else -9
    d["fitResidualNeg"] = -e["fitResidualMs"]
    d["barMargin"] = e["barBest"] - e["barNext"]
    d["barNamed"] = None if e.get("barVotes") is None else (1.0 if e["barVotes"] > 0 else 0.0)
    d["threeHalvesNeg"] = -e["atThreeHalves"]
    d["twoThirdsNeg"] = -e["atTwoThirds"]
    d["doubleNeg"] = -e["atDouble"]
    # Nearness to the middle of this set's tempi, in octaves: a prior on tempo, not evidence about
    # the grid, kept to compare against.
    d["tempoPrior"] = -abs(math.log2(e["bpm"] / 110)) if e.get("bpm") else 0
    return d


def auc(pos, neg):
    if not pos or not neg:
        return None
    s = 0.0
    for p in pos:
        for n in neg:
            s += 1.0 if p > n else 0.5 if p == n else 0.0
    return s / (len(pos) * len(neg))


def load(top, label):
    rows = []
    for f in sorted(os.listdir(os.path.join(top, "truth"))):
        t = json.load(open(os.path.join(top, "truth", f)))
        base = os.path.join(top, "runs", label, t["name"])
        if not os.path.exists(base + ".log"):
            continue
        try:
            a = json.load(open(base + ".json"))
        except ValueError:
            continue
        e = evidence(open(base + ".log", errors="replace").read())
        if e is None or not a.get("beatGrid"):
            continue
        r = S.score(t, a, {"aubio": 0, "bpmtools": 0})
        if r["exact"] is None:
            continue
        d = derived(e)
        d["conf"] = r["conf"] or 0
        rows.append({"name": t["name"], "half": t["half"], "exact": r["exact"], "v_grid": r["v_grid"],
                     "off": r["off"], "bar": r["bar"], "x": d})
    return rows


def solve(a, b):
    """a x = b by Gaussian elimination with partial pivoting (a small, symmetric positive definite)."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(c + 1, n):
            f = m[r][c] / m[c][c]
            for j in range(c, n + 1):
                m[r][j] -= f * m[c][j]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][j] * x[j] for j in range(r + 1, n))) / m[r][r]
    return x


def fit(rows, names, ridge=1.0, steps=30):
    """Logistic regression on standard scores, fitted on the tune half of `rows`; missing figures take
    its mean. Minimises the mean log loss plus ridge/(2n)·|w|² (the intercept not penalised) by
    Newton's method."""
    tune = [r for r in rows if r["half"] == "tune"]
    mean, sd = {}, {}
    for n in names:
        v = [r["x"][n] for r in tune if r["x"][n] is not None]
        mean[n] = sum(v) / len(v)
        sd[n] = math.sqrt(sum((x - mean[n]) ** 2 for x in v) / len(v)) or 1.0

    def z(r):
        return [((r["x"][n] if r["x"][n] is not None else mean[n]) - mean[n]) / sd[n] for n in names]
    xs = [[1.0] + z(r) for r in tune]
    ys = [1.0 if r["exact"] else 0.0 for r in tune]
    k = len(names) + 1
    w = [0.0] * k
    for _ in range(steps):
        g = [ridge * w[i] if i else 0.0 for i in range(k)]
        h = [[(ridge if i == j and i else 0.0) for j in range(k)] for i in range(k)]
        for x, y in zip(xs, ys):
            t = max(-30.0, min(30.0, sum(wi * xi for wi, xi in zip(w, x))))
            p = 1 / (1 + math.exp(-t))
            for i in range(k):
                g[i] += (p - y) * x[i]
                for j in range(k):
                    h[i][j] += p * (1 - p) * x[i] * x[j]
        step = solve(h, g)
        w = [wi - si for wi, si in zip(w, step)]
        if max(abs(s) for s in step) < 1e-10:
            break
    b, w = w[0], w[1:]
    # In the figures' own units: p = sigmoid(c + Σ k_i x_i).
    kk = {n: w[i] / sd[n] for i, n in enumerate(names)}
    c = b - sum(w[i] * mean[n] / sd[n] for i, n in enumerate(names))

    def predict(r):
        return 1 / (1 + math.exp(-(b + sum(wi * xi for wi, xi in zip(w, z(r))))))
    return kk, c, predict


def loo_auc(rows, names):
    """Leave-one-out AUC on the tune half: each tune track scored by a fit on the other tune tracks."""
    tune = [r for r in rows if r["half"] == "tune"]
    scored = []
    for i, r in enumerate(tune):
        _, _, predict = fit(tune[:i] + tune[i + 1:], names)
        scored.append((predict(r), r["exact"]))
    return auc([p for p, e in scored if e], [p for p, e in scored if not e])


def main():
    args = [a for a in sys.argv[1:] if a != "--show"]
    top = os.path.abspath(args[0])
    opt = dict(zip(args[1::2], args[2::2]))
    rows = load(top, opt.get("--label", "base"))
    halves = ("tune", "held")
    for h in halves:
        rs = [r for r in rows if r["half"] == h]
        print(f"[{h}] {len(rs)} tracks, {sum(r['exact'] for r in rs)} exact")
    names = sorted({k for r in rows for k in r["x"]})
    print(f"\n{'figure':18s} " + " ".join(f"{h:>6s}" for h in halves))
    for n in names:
        cells = []
        for h in halves:
            pos = [r["x"][n] for r in rows if r["half"] == h and r["exact"] and r["x"][n] is not None]
            neg = [r["x"][n] for r in rows if r["half"] == h and not r["exact"] and r["x"][n] is not None]
            a = auc(pos, neg)
            cells.append("     -" if a is None else f"{a:6.3f}")
        print(f"{n:18s} " + " ".join(cells))
    if "--fit" in opt:
        names = opt["--fit"].split(",")
        k, c, predict = fit(rows, names)
        print(f"\nleave-one-out AUC on tune: {loo_auc(rows, names):.3f}")
        print("fit on tune: p = sigmoid(" + f"{c:+.3f}" + "".join(f" {v:+.4f}·{n}" for n, v in k.items()) + ")")
        for h in halves:
            rs = [r for r in rows if r["half"] == h]
            pos = [predict(r) for r in rs if r["exact"]]
            neg = [predict(r) for r in rs if not r["exact"]]
            trusted = [r for r in rs if predict(r) >= 0.7]
            print(f"  {h}: AUC {auc(pos, neg):.3f}; p ≥ 0.7 on {len(trusted)} tracks, {sum(r['exact'] for r in trusted)} exact; "
                  f"exact below 0.7: {sum(1 for p in pos if p < 0.7)} of {len(pos)}")
    if "--show" in sys.argv:
        for r in sorted(rows, key=lambda r: (r["half"], not r["exact"], r["name"])):
            x = r["x"]
            print(f"{r['half']} {'EXACT' if r['exact'] else 'wrong'} {r['name'][:26]:26s} grid {r['v_grid']:>6s} "
                  f"off {S.fmt(r['off'], '+.0f'):>5s} bar {S.fmt(r['bar'], '+d'):>3s} conf {x['conf']:.2f} "
                  f"pm {x['periodMargin']:+.2f} os {x['onsetSharp']:.2f} ev {x['evenness']:.2f} "
                  f"ks {S.fmt(x['kickSharp'], '.2f')} rd {x['readingRatio']:.2f} bm {x['barMargin']:.1f}")


if __name__ == "__main__":
    main()
