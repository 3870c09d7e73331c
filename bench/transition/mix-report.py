#!/usr/bin/env python3
"""Gathers what mix-report.sh measured in each render folder into one table per transition, marks
every figure that misses its target, and compares two such runs.

    mix-report.py summarise WORK_DIR        writes WORK_DIR/summary.{tsv,json,txt}, prints the .txt; exits 1
                                            where a blend's decks miss by their own beats (two tempi,
                                            beats or downbeats apart)
    mix-report.py compare OLD_DIR NEW_DIR   prints each transition's figures before -> after

Each render folder (WORK_DIR/<render>/) holds ryvo-render's transitions.json and render.log,
ryvo-mixcheck's check.json (with the decks read against the tracks' files: the beat offset and the
low-band hole), level-steps.sh's levels.txt and band-levels.sh's bands.txt. A figure
that could not be read is None in the JSON, empty in the TSV and "-" in the table; only a figure
that was read can miss its target.

A Hard Cut is a cut, not a blend: the decks' beats never play together, so the offsets read across
it (kicks, own grids, drift, downbeat) have no target there; its level targets (step, hole, both
basses) stand.

A hole is judged by what the mix takes away beyond the music's own dips ("made", which level-steps.sh
reads with the tracks' sources): a track's own stop or quiet intro is no hole the mix made. The
literal deepest second is shown beside it and judged only where "made" was not read (no sources,
or a levels.txt from before it was measured).
"""
import json
import math
import re
import sys
from pathlib import Path

# Targets of a mix that keeps beats, bars and level: (key, description, test of the value). The
# both-bass limit is one beat at the outgoing deck's played tempo: band-levels.sh counts it in
# beats; an older bands.txt gives seconds only, read against the played tempo ryvo-mixcheck gives.
TARGETS = [
    ("kickMedMs", "kick offset median <= 10 ms", lambda v, r: abs(v) <= 10),
    ("kickP90Ms", "kick offset p90 <= 20 ms", lambda v, r: abs(v) <= 20),
    ("ownMedMs", "own-grid offset median <= 10 ms", lambda v, r: abs(v) <= 10),
    ("ownP90Ms", "own-grid offset p90 <= 20 ms", lambda v, r: abs(v) <= 20),
    ("kickDrift", "kick drift <= 5 ms/10 s", lambda v, r: abs(v) <= 5),
    ("ownDrift", "own-grid drift <= 5 ms/10 s", lambda v, r: abs(v) <= 5),
    ("downbeatMs", "downbeat offset <= 20 ms", lambda v, r: abs(v) <= 20),
    ("stepDb", "level step <= 3 dB", lambda v, r: abs(v) <= 3),
    ("heardStepDb", "level step as heard (1 s, K-weighted) <= 2 LU", lambda v, r: abs(v) <= 2),
    ("deepestDb", "deepest 1 s inside >= -6 dB (where made was not read)", lambda v, r: v >= -6),
    ("madeDb", "made: deepest 1 s beyond the music's own dips >= -6 dB", lambda v, r: v >= -6),
    ("bothBassS", "both basses near full <= one beat", lambda v, r: both_bass_beats(v, r) <= 1 + 1e-9),
    ("srcMedMs", "beat offset by the decks' files, median <= 10 ms", lambda v, r: abs(v) <= 10),
    ("lowHoleS", "low-band hole (mix over 6 dB under the decks' sources) <= 1 s", lambda v, r: v <= 1),
    ("loudStepLu", "short-term loudness step (3 s, R128) <= 3 LU", lambda v, r: abs(v) <= 3),
    ("twoTempi", "one tempo by each deck's own beats (periods within 3 %, octaves folded)", lambda v, r: not v),
    ("ownBeatMedMs", "beats by each deck's own beats, median <= 10 ms", lambda v, r: abs(v) <= 10),
    ("ownDownbeatBeats", "downbeats together by each deck's own bars", lambda v, r: round(v) == 0),
]
# The blend judged by what each deck played (its stem, or its track's truth file), not by the
# grids the engine played it by: a miss here fails the report (exit status 1).
OWN_BEATS = ["twoTempi", "ownBeatMedMs", "ownDownbeatBeats"]
# The targets on how the decks' beats meet, which a cut does not have.
OFFSETS = {"kickMedMs", "kickP90Ms", "ownMedMs", "ownP90Ms", "kickDrift", "ownDrift", "downbeatMs", "srcMedMs", *OWN_BEATS}
CUT = "Hard Cut"
BANDS = ["low", "mid", "high"]
# Renders whose strategies the rules chose (the others force one).
RULE_CHOSEN = re.compile(r"^(mix-|gen-mix)")


def both_bass_beats(seconds, row):
    """The both-bass time in beats; None where neither band-levels.sh nor the played tempo says."""
    if row.get("bothBassBeats") is not None:
        return row["bothBassBeats"]
    return seconds * row["playedBpm"] / 60.0 if row.get("playedBpm") else None


def applies(key, row):
    return not (row.get("cut") and key in OFFSETS)


def judged(key, row):
    """Whether the figure was read and has a target here: the both-bass time only with its beats,
    the literal deepest second only where the hole the mix made was not read."""
    if row.get(key) is None or not applies(key, row):
        return False
    if key == "deepestDb" and row.get("madeDb") is not None:
        return False
    return key != "bothBassS" or both_bass_beats(row[key], row) is not None


def number(text):
    try:
        v = float(text.rstrip("s"))
        return v if math.isfinite(v) else None
    except (ValueError, AttributeError):
        return None


def lines_of(path):
    """A script's output lines; none where it did not run (the render failed before it)."""
    return path.read_text().splitlines() if path.exists() else []


def read_levels(path):
    """level-steps.sh rows: {n: (before, after, step, deepest, at, made, made at)}; an older
    levels.txt (no made columns, told by its header) gives None for those two."""
    rows = {}
    lines = lines_of(path)
    made = bool(lines) and lines[0].split()[-2:] == ["made", "at"]
    row = re.compile(r"^\S+\s+(\d+)\s.*?" + r"\s+(\S+)" * (7 if made else 5) + "$")
    for line in lines:
        m = row.match(line)
        if m and not line.startswith("label "):
            rows[int(m.group(1))] = tuple(number(g) for g in m.groups()[1:]) + ((None, None) if not made else ())
    return rows


def read_loudness(path):
    """loudness-steps.sh rows: {n: (before LUFS, after LUFS, step LU, and the 1 s windows' before,
    after and step)}; none where it did not run; an older file without the 1 s windows gives None
    for them."""
    rows = {}
    for line in lines_of(path):
        parts = line.split()
        if len(parts) in (5, 8) and parts[1].isdigit():
            rows[int(parts[1])] = tuple(number(p) for p in parts[2:]) + (None,) * (8 - len(parts))
    return rows


def read_bands(path):
    """band-levels.sh rows: {n: {"out": {...}, "in": {...}, "bothBass": s, "bothBassBeats": beats,
    "bothBassNote": text}}."""
    rows = {}
    deck = re.compile(r"^\S+\s+(\d+)\s.*?\s(out|in)\s+low((?:\s+\S+){4}) \| mid((?:\s+\S+){4}) \| high((?:\s+\S+){4}) \|(?: both-bass (.*))?$")
    full = re.compile(r"^\S+\s+(\d+) full bass out (\S+) dBFS \((\S+) s alone\) in (\S+) dBFS \((\S+) s alone\)")
    for line in lines_of(path):
        m = deck.match(line)
        if m:
            r = rows.setdefault(int(m.group(1)), {})
            r[m.group(2)] = {b: [number(x) for x in m.group(3 + i).split()] for i, b in enumerate(BANDS)}
            if m.group(2) == "out" and m.group(6) is not None:
                both = m.group(6).strip()
                words = both.split()
                r["bothBass"] = number(words[0]) if words else None
                r["bothBassBeats"] = number(words[1]) if len(words) > 2 and words[2] == "beats" else None
                r["bothBassNote"] = "" if r["bothBass"] is not None else both.lstrip("- ").strip()
            continue
        m = full.match(line)
        if m:
            r = rows.setdefault(int(m.group(1)), {})
            r["fullBass"] = {"out": number(m.group(2)), "outAlone": number(m.group(3)),
                             "in": number(m.group(4)), "inAlone": number(m.group(5))}
    return rows


# ryvo-render's log, per transition: what the rules (or a forced strategy) chose, and where a guard
# played a Hard Cut in its place, why.
SWAP = re.compile(r"^⚠️ (.+) would blend beats (?:on a doubtful beat grid \((.*)\)|that drift apart \((tempo gap too wide)\)) — Hard Cut instead$")
USING = re.compile(r"^🎛️ Using strategy: (.+)$")


def read_choices(path, transitions):
    """[(chosen, swap reason or "")] per transition, in order; None where the log does not say (no
    log, or its strategies do not line up with the transitions')."""
    choices, swap = [], None
    for line in lines_of(path):
        m = SWAP.match(line)
        if m:
            swap = (m.group(1), f"doubtful grid: {m.group(2)}" if m.group(2) is not None else m.group(3))
            continue
        m = USING.match(line)
        if m:
            choices.append(swap if swap and m.group(1) == CUT else (m.group(1), ""))
            swap = None
    played = [t.get("strategy", "") for t in transitions]
    lined_up = len(choices) >= len(played) and all(
        (c[0] if not c[1] else CUT) == p for c, p in zip(choices, played))
    return choices[:len(played)] if lined_up else [None] * len(played)


def render_rows(folder):
    """One row per transition of one render folder."""
    name = folder.name
    checks = json.loads((folder / "check.json").read_text()) if (folder / "check.json").exists() else []
    transitions = []
    if (folder / "transitions.json").exists():
        transitions = json.loads((folder / "transitions.json").read_text()).get("transitions", [])
    levels = read_levels(folder / "levels.txt")
    loudness = read_loudness(folder / "loudness.txt")
    bands = read_bands(folder / "bands.txt")
    choices = read_choices(folder / "render.log", transitions)
    rows = []
    for i, t in enumerate(transitions):
        n = i + 1
        c = next((x for x in checks if x.get("index") == n), {})
        lv = levels.get(n, (None,) * 7)
        b = bands.get(n, {})
        row = {
            "render": name, "n": n,
            "from": t.get("from", ""), "to": t.get("to", ""),
            "fromBpm": c.get("fromBpm"), "toBpm": c.get("toBpm"), "playedBpm": c.get("playedBpm"),
            "strategy": t.get("strategy", ""), "reason": t.get("reason", ""),
            "seconds": round(t["end"] - t["start"], 2) if "end" in t and "start" in t else None,
            "heardS": c.get("audibleSeconds"), "kickWindows": c.get("matchedWindows"),
            "kickMedMs": c.get("kickMedianMs"), "kickP90Ms": c.get("kickP90Ms"),
            "kickUnreadMedMs": c.get("kickUnreadMedianMs"), "kickNote": c.get("kickReason", ""),
            "ownMedMs": c.get("ownMedianMs"), "ownP90Ms": c.get("ownP90Ms"),
            "kickDrift": c.get("driftMsPer10s"), "ownDrift": c.get("ownDriftMsPer10s"),
            "kickDriftNote": c.get("driftReason", ""), "ownNote": c.get("ownReason", ""),
            "downbeatMs": c.get("downbeatMs"), "downbeatFrom": c.get("downbeatFrom") if c.get("downbeatMs") is not None else None,
            "downbeatBeats": c.get("downbeatBeats"),
            "phraseBar": c.get("phraseBar"), "phraseBeat": c.get("phraseBeat"), "phraseOffBeats": c.get("phraseOffBeats"),
            "beforeDb": lv[0], "afterDb": lv[1], "stepDb": lv[2], "deepestDb": lv[3], "deepestAt": lv[4],
            "madeDb": lv[5], "madeAt": lv[6],
            "loudBeforeLufs": loudness.get(n, (None,) * 6)[0], "loudAfterLufs": loudness.get(n, (None,) * 6)[1],
            "loudStepLu": loudness.get(n, (None,) * 6)[2],
            "heardBeforeLufs": loudness.get(n, (None,) * 6)[3], "heardAfterLufs": loudness.get(n, (None,) * 6)[4],
            "heardStepDb": loudness.get(n, (None,) * 6)[5],
            "srcMedMs": c.get("sources", {}).get("medianMs"), "srcP90Ms": c.get("sources", {}).get("p90Ms"),
            "lowHoleS": c.get("sources", {}).get("holeSeconds"), "lowHoleDb": c.get("sources", {}).get("holeDepthDb"),
            "louderHoleS": c.get("sources", {}).get("louderHoleSeconds"), "bassHandedAt": c.get("sources", {}).get("handOverAt"),
            "bothBassS": b.get("bothBass"), "bothBassBeats": b.get("bothBassBeats"), "bothBassNote": b.get("bothBassNote", ""),
            "ownBeatsFrom": (c["ownBeats"].get("outFrom", "") + "/" + c["ownBeats"].get("inFrom", "")) if c.get("ownBeats") else None,
            "ownOutBpm": c.get("ownBeats", {}).get("outBpm"), "ownInBpm": c.get("ownBeats", {}).get("inBpm"),
            "twoTempi": c.get("ownBeats", {}).get("twoTempi"), "ownBeatMedMs": c.get("ownBeats", {}).get("beatMedianMs"),
            "ownDownbeatBeats": c.get("ownBeats", {}).get("downbeatBeats"),
            "cut": t.get("strategy", "") == CUT,
            "chosen": choices[i][0] if choices[i] else None, "swapReason": choices[i][1] if choices[i] else None,
        }
        for role in ("out", "in"):
            for band in BANDS:
                quarters = b.get(role, {}).get(band, [None] * 4)
                for q in range(4):
                    row[f"{role}_{band}_q{q + 1}"] = quarters[q] if q < len(quarters) else None
        # Two decimals: enough for every target, and two runs diff without noise.
        row = {k: round(v, 2) if isinstance(v, float) else v for k, v in row.items()}
        row["misses"] = [k for k, _, ok in TARGETS if judged(k, row) and not ok(row[k], row)]
        rows.append(row)
    return rows


def fmt(v, digits=1):
    if v is None:
        return "-"
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)


def marked(row, key, digits=1):
    """The figure, with "!" where it misses its target."""
    return fmt(row.get(key), digits) + ("!" if key in row["misses"] else "")


def offsets(row, *cells):
    """Offset figures joined by "/"; in brackets on a cut, where they have no target."""
    text = "/".join(cells)
    return f"({text})" if row.get("cut") else text


def kick_cells(row):
    """The kick median and p90; where too few kicks were paired for a median, the figure they gave
    in square brackets (unread, not judged)."""
    if row.get("kickMedMs") is None and row.get("kickUnreadMedMs") is not None:
        return "[" + fmt(row["kickUnreadMedMs"]) + "]", "-"
    return marked(row, "kickMedMs"), marked(row, "kickP90Ms")


def both_bass(row):
    return fmt(row.get("bothBassS"), 2) + "/" + fmt(row.get("bothBassBeats"), 2) + ("!" if "bothBassS" in row["misses"] else "")


def phrase(row):
    if row["phraseBar"] is None:
        return "-"
    return f"{row['phraseBar']}/8 b{row['phraseBeat']}, {fmt(row['phraseOffBeats'], 2)}"


SOURCE = {"kicks": "k", "own grids": "g", "onsets": "o", None: ""}


def own_beats(row):
    """The decks' tempi by their own beats, the beats' median offset and the downbeats' in beats."""
    if row.get("ownBeatsFrom") is None:
        return "-"
    tempi = fmt(row.get("ownOutBpm")) + "/" + fmt(row.get("ownInBpm")) + ("!" if "twoTempi" in row["misses"] else "")
    return offsets(row, tempi, marked(row, "ownBeatMedMs"), marked(row, "ownDownbeatBeats", 2))


def table(rows, mixes):
    head = (f"{'render':<14} {'#':>2} {'pair':<42} {'tempi (played)':<21} {'strategy':<27} {'secs':>5} "
            f"{'kick med/p90':>13} {'own med/p90':>13} {'drift k/own':>12} {'downbeat':>9} {'beats':>5} "
            f"{'phrase':<15} {'step':>6} {'heard':>6} {'3 s LU':>6} {'deepest':>8} {'made':>7} {'both-bass s/b':>13} {'src med/p90':>13} {'hole s':>6} {'own beats: bpm out/in med bars':>30}")
    lines = [head]
    for r in rows:
        pair = f"{r['from'][:19]} → {r['to'][:19]}"
        tempi = f"{fmt(r['fromBpm'])}→{fmt(r['toBpm'])} ({fmt(r['playedBpm'])})"
        lines.append(
            f"{r['render']:<14} {r['n']:>2} {pair:<42} {tempi:<21} {r['strategy'][:27]:<27} {fmt(r['seconds']):>5} "
            f"{offsets(r, *kick_cells(r)):>13} "
            f"{offsets(r, marked(r, 'ownMedMs'), marked(r, 'ownP90Ms')):>13} "
            f"{offsets(r, marked(r, 'kickDrift'), marked(r, 'ownDrift')):>12} "
            f"{offsets(r, marked(r, 'downbeatMs') + SOURCE.get(r['downbeatFrom'], '?')):>9} {fmt(r['downbeatBeats']):>5} "
            f"{phrase(r):<15} {marked(r, 'stepDb'):>6} {marked(r, 'heardStepDb'):>6} {marked(r, 'loudStepLu'):>6} {marked(r, 'deepestDb'):>8} {marked(r, 'madeDb'):>7} {both_bass(r):>13} "
            f"{offsets(r, marked(r, 'srcMedMs'), fmt(r.get('srcP90Ms'))):>13} {marked(r, 'lowHoleS', 2):>6} "
            f"{own_beats(r):>30}")
        for role in ("out", "in"):
            cells = " | ".join(band + " " + " ".join(f"{fmt(r[f'{role}_{band}_q{q}']):>6}" for q in range(1, 5)) for band in BANDS)
            lines.append(f"{'':<14} {'':>2}   {role:<3} {cells}")
    lines.append("")
    lines.append("'!' misses its target: " + "; ".join(d for _, d, _ in TARGETS) + " (at the outgoing deck's played tempo).")
    lines.append("(...) a Hard Cut's beat offsets: a cut is not a blend, they have no target there; its level targets stand.")
    lines.append("deepest: the quietest inside second against the quieter neighbour; made: the same beyond the music's own dips")
    lines.append("(each track's source at the positions played), the one judged; deepest is judged only where made was not read.")
    lines.append("step: 1 s RMS before and after; heard: the same seconds as the ear weighs them (K-weighted, LU), judged against 2 LU;")
    lines.append("3 s LU: EBU R128 loudness over 3 s before and after (it reaches into the music's own level a few seconds from the")
    lines.append("transition: a stop every other bar, a passage fading out, which a steady trim cannot follow).")
    lines.append("src: the beat offset as heard: each deck's audio against its track's file at the positions the render gives, the")
    lines.append("grids as played, and where each file's onsets sit against its grid (needs no kick; check.json's sources.gridsMedianMs")
    lines.append("is the grids' alone); hole: the longest time the mix's low band sat over 6 dB under what the playing")
    lines.append("decks' sources hold there: the louder of the two until the bass is handed over, the incoming track's from there")
    lines.append("(ryvo-mixcheck --source; summary.tsv's louderHoleS: against the louder throughout).")
    lines.append("[...] a kick median from too few paired kicks: unread, not judged (the downbeat then rests on the own grids, else the onsets).")
    lines.append("own beats: each deck's beats as it played them (from its stem, or its track's truth file: ryvo-mixcheck --truth),")
    lines.append("not the grids the engine played it by: the decks' tempi, the beats' median offset (ms) and the downbeats' (beats).")
    lines.append("A miss there fails the report.")
    lines.append("downbeat read from k: the kicks, g: the own grids, o: the onsets. Bands: each deck's level per quarter of the")
    lines.append("transition, dB against its own full level of the band. '-': not read (no kicks heard together, a deck alone too briefly).")
    lines.append("")
    lines.append("misses per target (missed/read where it applies): " + ", ".join(
        f"{k} {sum(k in r['misses'] for r in rows)}/{sum(judged(k, r) for r in rows)}" for k, _, _ in TARGETS))
    counted = lambda counts: ", ".join(f"{s} ×{k}" for s, k in counts.items())
    for name, m in mixes.items():
        lines.append(f"{name}, {m['transitions']} transitions:")
        if m["chosen"] is None:
            lines.append("  chosen by the rules: - (render.log does not say)")
        else:
            lines.append(f"  chosen by the rules: {m['chosenDistinct']} distinct: {counted(m['chosen'])}")
        lines.append(f"  played:              {m['distinct']} distinct: {counted(m['strategies'])}")
        for n, chosen, why in m["swaps"]:
            lines.append(f"  {n:>2}: {chosen}, played as a Hard Cut ({why})")
    return "\n".join(lines) + "\n"


def summarise(work):
    rows, mixes = [], {}
    for folder in sorted(p for p in work.iterdir() if (p / "transitions.json").exists()):
        got = render_rows(folder)
        rows += got
        if RULE_CHOSEN.match(folder.name):
            played, chosen = {}, {}
            for r in got:
                played[r["strategy"]] = played.get(r["strategy"], 0) + 1
                chosen[r["chosen"]] = chosen.get(r["chosen"], 0) + 1
            known = all(r["chosen"] is not None for r in got)
            mixes[folder.name] = {"transitions": len(got), "distinct": len(played), "strategies": played,
                                  "chosenDistinct": len(chosen) if known else None, "chosen": chosen if known else None,
                                  "swaps": [(r["n"], r["chosen"], r["swapReason"]) for r in got if r["swapReason"]]}
    keys = list(rows[0].keys()) if rows else []
    with open(work / "summary.tsv", "w") as f:
        f.write("\t".join(keys) + "\n")
        for r in rows:
            f.write("\t".join(",".join(r[k]) if k == "misses" else ("" if r[k] is None else str(r[k])) for k in keys) + "\n")
    (work / "summary.json").write_text(json.dumps({"targets": {k: d for k, d, _ in TARGETS}, "rows": rows, "mixes": mixes}, indent=1,
                                                  ensure_ascii=False) + "\n")
    text = table(rows, mixes)
    (work / "summary.txt").write_text(text)
    sys.stdout.write(text)
    failed = [r for r in rows if any(k in r["misses"] for k in OWN_BEATS)]
    for r in failed:
        sys.stdout.write(f"FAIL {r['render']} {r['n']}: {r['from']} → {r['to']}: the decks' own beats do not meet ("
                         + ", ".join(k for k in OWN_BEATS if k in r["misses"]) + ")\n")
    return 1 if failed else 0


COMPARED = ["kickMedMs", "kickP90Ms", "ownMedMs", "ownP90Ms", "kickDrift", "ownDrift", "downbeatMs", "srcMedMs", "lowHoleS", "stepDb",
            "heardStepDb", "loudStepLu",
            "deepestDb", "madeDb", "bothBassS",
            "bothBassBeats"]


def compare(old_dir, new_dir):
    load = lambda d: json.loads((d / "summary.json").read_text())
    old, new = load(old_dir), load(new_dir)
    before = {(r["render"], r["n"]): r for r in old["rows"]}
    after = {(r["render"], r["n"]): r for r in new["rows"]}
    print(f"before: {old_dir}  after: {new_dir}   ('!' misses its target; '+' a miss mended, '-' a new miss)")
    for key in sorted(set(before) | set(after), key=lambda k: (k[0], k[1])):
        b, a = before.get(key), after.get(key)
        if not b or not a:
            r = a or b
            print(f"{key[0]:<14} {key[1]:>2} only {'after' if a else 'before'}: {r['from']} → {r['to']} {r['strategy']}")
            continue
        what = f"{a['from'][:19]} → {a['to'][:19]} {a['strategy'][:27]}"
        if (b["from"], b["to"], b["strategy"]) != (a["from"], a["to"], a["strategy"]):
            what = f"{b['from'][:19]} → {b['to'][:19]} {b['strategy'][:27]}  ⇒  " + what
        cells = []
        for k in COMPARED:
            vb, va = marked(b, k), marked(a, k)
            flag = "+" if k in b["misses"] and k not in a["misses"] else "-" if k in a["misses"] and k not in b["misses"] else ""
            cells.append(f"{k} {vb}" + ("" if vb == va else f"→{va}{flag}"))
        print(f"{key[0]:<14} {key[1]:>2} {what}\n{'':<18}" + "  ".join(cells))
    print()
    for k, d, _ in TARGETS:
        count = lambda s: sum(k in r["misses"] for r in s["rows"])
        print(f"misses {d}: {count(old)} → {count(new)}")
    for name in sorted(set(old["mixes"]) | set(new["mixes"])):
        get = lambda s, k: s["mixes"].get(name, {}).get(k, "-")
        print(f"{name}: distinct strategies played {get(old, 'distinct')} → {get(new, 'distinct')}, "
              f"chosen by the rules {fmt(get(old, 'chosenDistinct'))} → {fmt(get(new, 'chosenDistinct'))}")


def main(argv):
    if len(argv) == 3 and argv[1] == "summarise":
        return summarise(Path(argv[2]))
    elif len(argv) == 4 and argv[1] == "compare":
        compare(Path(argv[2]), Path(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
