#!/usr/bin/env python3
"""Builds the tempo/beat/bar evaluation set: real music from Debian packages (and a few generated
grooves), each track with a truth that does not come from our analysis.

    evalset.py build DIR     unpack, render and write DIR/tracks/NAME.flac + DIR/truth/NAME.json

Truth file: {"name", "kind", "half", "bpm", "beats": [s...], "downbeats": [s...] or null,
"beatsPerBar", "source", "audio", and "beatsTrusted": false where the beats are no truth}. Where the truth comes from, per kind:
  game       MIDI game music (a free train-game soundtrack; a free shooter's WAD music lumps; a
             space shooter's tunes) with at least one drum hit a beat on average, rendered with
             fluidsynth and the GM soundfont: the file's tempo map and time signatures give every
             beat and bar line exactly (the renderer starts at tick 0).
  rock       songs of a free guitar game: song.ogg (+ guitar/rhythm stems mixed in) and the tempo
             map of the chart's notes.mid, shifted by the chart's delay (song.ini) and by the
             median offset of aubio's onsets near its beats (charts are timed by hand).
  tracker    .mod/.s3m/.xm/.it modules of some dozen games, rendered by libopenmpt (modrows.c), which
             logs the time of every row it plays: a beat every 4 rows (8 when that is faster than
             190 BPM, 2 when slower than 70), a bar every 4 beats from each pattern's first row.
             Left out: a module whose notes group its rows in threes (no beat every 4 rows), and
             one whose render changes from run to run. Named by file; two different modules of
             one name get their game's name too.
  swung      MIDI pieces whose off-beat notes sit at two thirds of the beat (swing), and grooves
             this script writes (swung and syncopated drum patterns on the GM kit with bass and
             chords at several tempi): their own beats and bars.
  style      an accompaniment generator's styles (its own package; 10 waltzes and 19 styles in 4/4:
             drum kit, bass, chords, a little random timing) over a fixed chord chart, rendered
             as MIDI like the game music: the tempo map and time signature give beats and bars.
  electronic game soundtracks where aubio's `aubio tempo` and bpm-tools' `bpm` agree within 1 %:
             that tempo; `aubio beat`'s beats are kept but not trusted ("beatsTrusted": false:
             they change phase within a track), so no grid's phase is scored; no bars.
A MIDI file whose notes sit on its tempo map's sixteenths and triplets no more often than by
chance keeps time by a clock, not by the music's beat: it is left out.
Only tracks with a steady tempo are kept: 95 % of the beat intervals within 1 % of their median
(a speed change in a module, a ritardando across a piece drop a track). Only x/4 metres.

The halves: within each kind the tracks were ordered by the MD5 of their name and alternated
between "tune" and "held" - deterministic and balanced across kinds. halves.tsv keeps that first
draw, so that no later change to which tracks qualify moves a track between the halves; a track
new to the set goes to the half its name's MD5 names (first byte even: tune).

Needs: apt-get (download only: packages are unpacked under DIR/pkgs, nothing is installed),
fluidsynth, fluid-soundfont-gm, libopenmpt-dev and a C compiler, sox, ffmpeg, aubio-tools,
bpm-tools. The packages planetblupi-music-*, warzone2100-music, hydrogen and fb-music-high are
never used (kept for an independent check).
"""
import concurrent.futures as cf
import filecmp
import hashlib
import json
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PACKAGES = ["openttd-openmsx", "freedoom", "fretsonfire-songs-muldjord", "fretsonfire-songs-sectoid",
            "circuslinux-data", "pachi-data", "solarwolf", "tecnoballz-data",
            "a7xpg-data", "gunroar-data", "mu-cade-data", "noiz2sa-data", "parsec47-data",
            "rrootage-data", "titanion-data", "torus-trooper-data", "tumiki-fighters-data",
            "pingus-data", "freedroid-data", "bomberclone-data", "gemdropx", "njam-data", "penguin-command",
            "tuxmath-data", "gweled", "ceferino-data", "gltron", "criticalmass-data", "monsterz-data",
            "kobodeluxe-data", "mma"]
RATE = 44100


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


# ---------------------------------------------------------------- MIDI reading and writing
def varlen(data, i):
    v = 0
    while True:
        b = data[i]
        i += 1
        v = (v << 7) | (b & 0x7F)
        if not b & 0x80:
            return v, i


def read_midi(data):
    """(division, tempos [(tick, us/qn)], timesigs [(tick, num, den)], notes [(tick, ch, key, vel)])."""
    if data[:4] != b"MThd":
        return None
    _, ntracks, division = struct.unpack(">HHH", data[8:14])
    if division & 0x8000:
        return None   # SMPTE time: no beats in the file
    i = 8 + struct.unpack(">I", data[4:8])[0]
    tempos, sigs, notes = [], [], []
    for _ in range(ntracks):
        if data[i:i + 4] != b"MTrk":
            break
        length = struct.unpack(">I", data[i + 4:i + 8])[0]
        j, end, tick, status = i + 8, i + 8 + length, 0, 0
        while j < end:
            delta, j = varlen(data, j)
            tick += delta
            b = data[j]
            if b == 0xFF:
                kind = data[j + 1]
                n, j = varlen(data, j + 2)
                body = data[j:j + n]
                j += n
                if kind == 0x51 and n == 3:
                    tempos.append((tick, (body[0] << 16) | (body[1] << 8) | body[2]))
                elif kind == 0x58 and n >= 2:
                    sigs.append((tick, body[0], 1 << body[1]))
                elif kind == 0x2F:
                    break
                continue
            if b in (0xF0, 0xF7):
                n, j = varlen(data, j + 1)
                j += n
                continue
            if b & 0x80:
                status = b
                j += 1
            hi = status & 0xF0
            if hi in (0xC0, 0xD0):
                j += 1
                continue
            d1, d2 = data[j], data[j + 1]
            j += 2
            if hi == 0x90 and d2 > 0:
                notes.append((tick, status & 0x0F, d1, d2))
        i = end
    # Sorted by tick only, so that events at one tick keep the file's order: the last tempo or
    # signature at a tick is the one the player applies (a file may set 120 BPM and then 70 at
    # tick 0; sorting on the value too would pick the wrong one).
    tempos.sort(key=lambda e: e[0])
    sigs.sort(key=lambda e: e[0])
    notes.sort()
    return division, tempos, sigs, notes


def tick_to_seconds(division, tempos):
    """A function from tick to seconds under the tempo map."""
    points = [(0, 0.0, 500000)]
    for t, us in tempos:
        t0, s0, us0 = points[-1]
        s = s0 + (t - t0) * us0 / 1e6 / division
        if t == t0:
            points[-1] = (t0, s0, us)
        else:
            points.append((t, s, us))

    def f(tick):
        lo = 0
        for k, p in enumerate(points):
            if p[0] <= tick:
                lo = k
        t0, s0, us = points[lo]
        return s0 + (tick - t0) * us / 1e6 / division
    return f


def midi_grid(division, tempos, sigs, last_tick):
    """Beat and bar-line ticks of an x/4 piece; None when a metre is not x/4."""
    sigs = sigs or [(0, 4, 4)]
    if sigs[0][0] != 0:
        sigs = [(0, 4, 4)] + sigs
    # The last signature at a tick wins.
    clean = {}
    for t, n, d in sigs:
        clean[t] = (n, d)
    sigs = sorted((t, n, d) for t, (n, d) in clean.items())
    if any(d != 4 or n < 2 for _, n, d in sigs):
        return None
    beats, bars = [], []
    k, tick = 0, 0
    while tick <= last_tick:
        n = sigs[k][1]
        bars.append(tick)
        for b in range(n):
            beats.append(tick + b * division)
        tick += n * division
        while k + 1 < len(sigs) and sigs[k + 1][0] <= tick:
            k += 1
    return beats, bars, sigs[0][1]


def on_grid_share(division, notes):
    """The share of notes within 1/48 of a beat of a sixteenth or a triplet eighth. About 0.25 by
    chance: a file whose notes fall anywhere in its beats keeps time by a clock (music converted
    from a fixed-rate tick format, or played in without quantising) and its tempo map is not the
    music's beat."""
    on = 0
    for t, _, _, _ in notes:
        frac = (t % division) / division
        if min(abs(frac - g) for g in (0, 0.25, 1 / 3, 0.5, 2 / 3, 0.75, 1)) <= 1 / 48:
            on += 1
    return on / max(1, len(notes))


def swing_share(division, notes):
    """Of the notes between beats, the share at two thirds of a beat and the share at half."""
    half = third = 0
    for t, _, _, _ in notes:
        frac = (t % division) / division
        if abs(frac - 0.5) < 0.04:
            half += 1
        elif abs(frac - 2 / 3) < 0.04:
            third += 1
    n = max(1, len(notes))
    return third / n, half / n


def write_midi(path, division, tempo_us, events, sig=(4, 4)):
    """events: (tick, channel, key, velocity, length_ticks, program or None)."""
    evs = [(0, bytes([0xFF, 0x51, 3]) + tempo_us.to_bytes(3, "big")),
           (0, bytes([0xFF, 0x58, 4, sig[0], {4: 2, 8: 3}[sig[1]], 24, 8]))]
    programs = {}
    for tick, ch, key, vel, length, prog in events:
        if prog is not None and programs.get(ch) != prog:
            programs[ch] = prog
            evs.append((0, bytes([0xC0 | ch, prog])))
        evs.append((tick, bytes([0x90 | ch, key, vel])))
        evs.append((tick + length, bytes([0x80 | ch, key, 0])))
    evs.sort(key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    body, last = b"", 0
    for tick, msg in evs:
        d = tick - last
        last = tick
        enc = [d & 0x7F]
        d >>= 7
        while d:
            enc.insert(0, 0x80 | (d & 0x7F))
            d >>= 7
        body += bytes(enc) + msg
    body += b"\x00\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        f.write(b"MTrk" + struct.pack(">I", len(body)) + body)


# ---------------------------------------------------------------- generated grooves
KICK, SNARE, RIM, CHH, OHH, RIDE, CRASH, CLAP, CONGA_HI, CONGA_LO = 36, 38, 37, 42, 46, 51, 49, 39, 62, 64

# name: (bpm, swing ratio of the off-beat eighth (0.5 straight, 0.667 triplet swing), sixteenth
# swing, drum pattern per bar as (beat position in quarters, key, velocity), bass program, chord
# program). Patterns are those of the styles they are named after; positions are straight and the
# swing is applied when writing.
GROOVES = {
    "shuffle-blues-96": (96, 0.667, None, [(0, KICK, 110), (1, SNARE, 100), (2, KICK, 100), (3, SNARE, 105)]
                          + [(b + o, RIDE, 80 if o == 0 else 60) for b in range(4) for o in (0, 0.5)], 33, 4),
    "jazz-swing-132": (132, 0.667, None, [(b, RIDE, 90) for b in range(4)] + [(1.5, RIDE, 70), (3.5, RIDE, 70),
                        (1, CHH, 70), (3, CHH, 70), (0, KICK, 50), (2, KICK, 45), (2.5, SNARE, 40)], 32, 0),
    "funk-16ths-104": (104, 0.5, None, [(0, KICK, 115), (0.75, KICK, 90), (1.5, KICK, 95), (2.5, KICK, 100),
                        (1, SNARE, 110), (3, SNARE, 110), (1.75, SNARE, 40), (3.25, SNARE, 40)]
                        + [(q / 4, CHH, 75 if q % 2 == 0 else 55) for q in range(16)], 36, 17),
    "hiphop-swung-88": (88, 0.5, 0.62, [(0, KICK, 115), (0.75, KICK, 85), (2.25, KICK, 100), (2.5, KICK, 90),
                         (1, SNARE, 115), (3, SNARE, 115)] + [(q / 4, CHH, 70 if q % 2 == 0 else 50) for q in range(16)], 38, 4),
    "reggae-onedrop-76": (76, 0.6, None, [(2, KICK, 110), (2, RIM, 100)] + [(b + o, CHH, 70) for b in range(4) for o in (0, 0.5)], 33, 16),
    "bossa-128": (128, 0.5, None, [(0, KICK, 90), (1.5, KICK, 70), (2, KICK, 90), (3.5, KICK, 70),
                   (0, RIM, 80), (0.75, RIM, 80), (1.5, RIM, 80), (2.5, RIM, 80), (3.25, RIM, 80)]
                   + [(q / 2, CHH, 60) for q in range(8)], 32, 24),
    "halftime-shuffle-84": (84, 0.5, 0.667, [(0, KICK, 110), (1.75, KICK, 80), (2, SNARE, 115), (3.5, KICK, 90)]
                             + [(q / 4, CHH, 70 if q % 2 == 0 else 45) for q in range(16)]
                             + [(q / 4, SNARE, 30) for q in (3, 6, 11, 13)], 34, 4),
    "afrobeat-112": (112, 0.5, 0.58, [(0, KICK, 110), (1.75, KICK, 85), (2.5, KICK, 95), (1, SNARE, 60), (3, SNARE, 100),
                      (1.5, SNARE, 40), (0, CONGA_LO, 70), (0.75, CONGA_HI, 70), (2.25, CONGA_HI, 70), (3.5, CONGA_LO, 70)]
                      + [(q / 2, OHH if q % 2 else CHH, 60) for q in range(8)], 33, 26),
    "swing-rock-150": (150, 0.667, None, [(0, KICK, 115), (2, KICK, 110), (2.5, KICK, 90), (1, SNARE, 115), (3, SNARE, 115)]
                        + [(b + o, CHH, 75 if o == 0 else 60) for b in range(4) for o in (0, 0.5)], 34, 29),
    "syncopated-house-124": (124, 0.5, 0.56, [(b, KICK, 115) for b in range(4)] + [(1, CLAP, 100), (3, CLAP, 100)]
                              + [(b + 0.5, OHH, 80) for b in range(4)] + [(q / 4, CHH, 50) for q in (1, 3, 5, 7, 9, 11, 13, 15)], 38, 81),
}
CHORDS = [[48, 52, 55, 58], [53, 57, 60, 63], [55, 59, 62, 65], [53, 57, 60, 63]]   # C7 F7 G7 F7


def swing_pos(pos, eighth, sixteenth):
    """A straight position in quarters moved by the swing of its eighth or sixteenth."""
    beat, frac = divmod(pos, 1.0)
    if abs(frac - 0.5) < 1e-6:
        return beat + eighth
    if sixteenth is not None and abs(frac - 0.25) < 1e-6:
        return beat + sixteenth / 2
    if sixteenth is not None and abs(frac - 0.75) < 1e-6:
        return beat + 0.5 + sixteenth / 2
    return pos


def make_groove(path, name):
    bpm, eighth, sixteenth, drums, bass_prog, chord_prog = GROOVES[name]
    div, bars = 480, int(bpm * 1.5 / 4)   # about 90 s
    ev = []
    for bar in range(bars):
        base = bar * 4
        if bar % 8 == 0:
            ev.append((base * div, 9, CRASH, 100, div, None))
        for pos, key, vel in drums:
            vel = max(1, min(127, vel + (6 if pos == 0 else 0) - (bar % 2) * 3))
            ev.append((int(round((base + swing_pos(pos, eighth, sixteenth)) * div)), 9, key, vel, div // 4, None))
        chord = CHORDS[(bar // 2) % 4]
        root = chord[0] - 12
        for b, step in ((0, 0), (1, 4), (1.5, 7), (2, 7), (3, 10), (3.5, 12)):
            ev.append((int(round((base + swing_pos(b, eighth, sixteenth)) * div)), 1, root + step - 12 * (step >= 12),
                       95, div // 2, bass_prog))
        for b in (0.5, 2.5) if eighth != 0.5 else (0, 1.75, 2.5):
            for key in chord:
                ev.append((int(round((base + swing_pos(b, eighth, sixteenth)) * div)), 2, key, 70, div // 2, chord_prog))
    write_midi(path, div, int(round(60e6 / bpm)), ev)


# ---------------------------------------------------------------- accompaniment styles
# name: (beats a bar, tempo). Grooves of a packaged accompaniment generator's style library, each
# written by hand as its style is played (drum kit, bass, chords, with a little random timing and
# velocity), over a fixed chord chart: the library brings what the pieces above lack, 3/4 with a
# drum kit, and styles no game here plays. Those listed pass the MIDI rules below; the library's
# other waltzes play fewer drum hits than beats, or time their notes too loosely for the grid rule.
STYLES = {
    "Waltz": (3, 96), "RockWaltz": (3, 120), "JazzWaltz": (3, 132), "VieneseWaltz1": (3, 168),
    "LatinWaltz": (3, 116), "BroadwayWaltz": (3, 138), "ModernJazzWaltz": (3, 126), "PopWaltz": (3, 104),
    "JazzWaltzMainA": (3, 140), "ROCK28": (3, 112),
    "8Beat": (4, 118), "BasicRock": (4, 126), "BossaNova": (4, 134), "Swing": (4, 150), "BVFunk": (4, 102),
    "Ska": (4, 148), "Samba": (4, 100), "Rhumba": (4, 112), "Twist": (4, 158), "Jive": (4, 168),
    "Trance": (4, 136), "SoftRock": (4, 94), "Zydeco": (4, 128), "Polka": (4, 120), "Bolero": (4, 96),
    "Tango": (4, 122), "Merengue": (4, 140), "Mambo": (4, 184), "PopBallad": (4, 76),
}
CHARTS = {3: ["C", "Am", "Dm", "G7", "C", "Am", "F", "G7", "F", "Fm", "C", "A7", "Dm", "G7", "C", "C"],
          4: ["C", "Am", "F", "G", "C", "Am", "Dm", "G7", "F", "G", "Em", "Am", "Dm", "G7", "C", "C"]}


def make_style(path, groove, mma):
    """Writes a song of about 95 s in one style and renders it to MIDI with the generator's
    script, unpacked from its package (MMA_HOME points it at its library; a fixed seed keeps
    its random timing the same from build to build)."""
    per_bar, bpm = STYLES[groove]
    chart = CHARTS[per_bar]
    bars = -(-95 * bpm // (60 * per_bar))
    lines = ["RndSeed 1", f"Tempo {bpm}", f"Groove {groove}", f"TimeSig {per_bar} 4"]
    lines += [f"{k + 1} {chart[k % len(chart)]}" for k in range(bars)]
    song = path[:-4] + ".mma"
    with open(song, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, MMA_HOME=os.path.join(mma, "share/mma"))
    run(["python3", os.path.join(mma, "bin/mma"), song, "-f", path], env=env)


# ---------------------------------------------------------------- sources
def wad_midis(wad, outdir):
    out = []
    with open(wad, "rb") as f:
        data = f.read()
    _, n, off = struct.unpack("<4sii", data[:12])
    for k in range(n):
        pos, size, name = struct.unpack("<ii8s", data[off + 16 * k: off + 16 * k + 16])
        name = name.rstrip(b"\0").decode("ascii", "replace")
        lump = data[pos:pos + size]
        if name.startswith("D_") and lump[:4] == b"MThd":
            path = os.path.join(outdir, f"{os.path.basename(wad)[:-4]}-{name.lower()}.mid")
            with open(path, "wb") as g:
                g.write(lump)
            out.append(path)
    return out


def steady(beats):
    iv = sorted(b - a for a, b in zip(beats, beats[1:]))
    if len(iv) < 32:
        return None
    med = iv[len(iv) // 2]
    within = sum(1 for x in iv if abs(x - med) <= 0.01 * med)
    return 60.0 / med if within >= 0.95 * len(iv) else None


def midi_truth(mid, name, kind_hint, tracks_dir):
    """Renders one MIDI file and returns its truth (or None when it does not qualify)."""
    with open(mid, "rb") as f:
        parsed = read_midi(f.read())
    if not parsed:
        return None
    division, tempos, sigs, notes = parsed
    if not notes:
        return None
    last = max(t for t, _, _, _ in notes)
    grid = midi_grid(division, tempos, sigs, last)
    if not grid:
        return None
    beat_ticks, bar_ticks, per_bar = grid
    sec = tick_to_seconds(division, tempos)
    beats = [sec(t) for t in beat_ticks]
    bpm = steady(beats)
    if not bpm or not 60 <= bpm <= 200 or beats[-1] < 45:
        return None
    # A beat the drums keep: a piece with fewer drum hits than beats (an ambient piece, a pad
    # under a melody) has a notated tempo nobody hears; a generated groove always has its drums.
    drums = sum(1 for _, ch, _, _ in notes if ch == 9)
    if drums < len(beats):
        return None
    third, half = swing_share(division, notes)
    grid_share = on_grid_share(division, notes)
    kind = kind_hint
    if kind == "game" and third > 0.08 and third > 2 * half:
        kind = "swung"
    audio = os.path.join(tracks_dir, name + ".flac")
    if not os.path.exists(audio):
        wav = audio[:-5] + ".wav"
        run(["fluidsynth", "-ni", "-g", "0.6", "-r", str(RATE), "-F", wav, SF2, mid])
        run(["sox", wav, audio])
        os.remove(wav)
    return {"kind": kind, "bpm": round(bpm, 3), "beats": beats, "downbeats": [sec(t) for t in bar_ticks],
            "beatsPerBar": per_bar, "source": f"MIDI tempo map ({os.path.basename(mid)}), swing {third:.2f}/{half:.2f}",
            "leftOut": (f"notes off the tempo map's grid ({grid_share:.2f} on it, about 0.25 by chance)"
                        if grid_share < 0.35 else None)}


def fof_truth(song_dir, name, tracks_dir):
    with open(os.path.join(song_dir, "notes.mid"), "rb") as f:
        division, tempos, sigs, notes = read_midi(f.read())
    delay = 0.0
    ini = os.path.join(song_dir, "song.ini")
    if os.path.exists(ini):
        m = re.search(r"^\s*delay\s*=\s*(-?\d+)", open(ini, errors="replace").read(), re.M)
        if m:
            delay = int(m.group(1)) / 1000.0
    audio = os.path.join(tracks_dir, name + ".flac")
    if not os.path.exists(audio):
        stems = [os.path.join(song_dir, s + ".ogg") for s in ("song", "guitar", "rhythm")]
        stems = [s for s in stems if os.path.exists(s)]
        # -R: the mix is dithered to 16 bits, and without a fixed seed every build's noise differs.
        run(["sox", "-R", "-m"] + stems + [audio] if len(stems) > 1 else ["sox", stems[0], audio])
    dur = float(run(["soxi", "-D", audio]).stdout)
    last = max(t for t, _, _, _ in notes)
    beat_ticks, bar_ticks, per_bar = midi_grid(division, tempos, sigs, last)
    sec = tick_to_seconds(division, tempos)
    # The chart's notes play `delay` after the audio's time; the audio's beats are the chart's
    # beats plus the delay (checked against the onsets by the score script's offset column).
    beats = [sec(t) + delay for t in beat_ticks if 0 <= sec(t) + delay <= dur]
    downs = [sec(t) + delay for t in bar_ticks if 0 <= sec(t) + delay <= dur]
    bpm = steady(beats)
    if not bpm:
        return None
    # The charts were timed by hand against the recording: a chart can sit some tens of ms off
    # the played beats throughout. That constant is taken from aubio's onsets near the chart's
    # beats (on rendered MIDI they sit within 2 ms of the notes).
    shift = onset_offset(audio, beats, 60 / bpm)
    beats = [b + shift for b in beats]
    downs = [d + shift for d in downs]
    return {"kind": "rock", "bpm": round(bpm, 3), "beats": beats, "downbeats": downs, "beatsPerBar": per_bar,
            "source": f"chart tempo map, delay {delay * 1000:.0f} ms, onsets {shift * 1000:+.1f} ms"}


def onset_offset(audio, beats, interval):
    """Median offset (s) of aubio's onsets within an eighth of a beat of the beats."""
    ons = [float(x) for x in run(["aubio", "onset", "-i", audio]).stdout.decode().split()]
    d, j = [], 0
    for o in ons:
        while j + 1 < len(beats) and beats[j + 1] <= o:
            j += 1
        near = min((beats[k] for k in (j, j + 1) if k < len(beats)), key=lambda b: abs(b - o))
        if abs(o - near) < interval / 8:
            d.append(o - near)
    d.sort()
    return d[len(d) // 2] if len(d) >= 50 else 0.0


def mod_truth(mod, name, tracks_dir, modrows):
    audio = os.path.join(tracks_dir, name + ".flac")
    raw = audio[:-5] + ".f32"
    rows = run([modrows, mod, raw]).stdout.decode().split("\n")
    rows = [r.split() for r in rows if r.strip()]
    # Instruments with random volume or panning (an .it feature) play each note a little otherwise
    # on every render, with no seed to fix: such a module's audio would change with every fresh
    # build of the set, so it is left out.
    run([modrows, mod, raw + "2"])
    repeatable = filecmp.cmp(raw, raw + "2", shallow=False)
    os.remove(raw + "2")
    if not os.path.exists(audio):
        run(["sox", "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "2", raw, audio])
    os.remove(raw)
    # Rows per beat: 4, or 8/2 when that puts the beat outside 70-190 BPM.
    times = [float(r[0]) for r in rows]
    rowsec = sorted(b - a for a, b in zip(times, times[1:]))[len(times) // 2]
    rpb = 4
    if 60 / (4 * rowsec) >= 190:
        rpb = 8
    elif 60 / (4 * rowsec) < 70:
        rpb = 2
    beats, downs = [], []
    for r in rows:
        row = int(r[3])
        if row % rpb == 0:
            beats.append(float(r[0]))
            if row % (4 * rpb) == 0:
                downs.append(float(r[0]))
    bpm = steady(beats)
    # Rows played faster than 8 a beat can give (a menu tune at 35 rows a second) have no beat
    # that this count names: left out, like MIDI outside 60-200 BPM.
    if not bpm or not 60 <= bpm <= 200 or beats[-1] < 40:
        return None
    # A module that groups its rows in threes (a 6/8 or 12/8 tune: six rows a beat, or three) has
    # no beat every 4 rows. About a third of the notes fall on every third row by chance, and at
    # most 0.42 of them in the modules that count in fours here; past half, the tune is in threes.
    notes = sum(int(r[6]) for r in rows)
    threes = sum(int(r[6]) for r in rows if int(r[3]) % 3 == 0) / max(1, notes)
    return {"kind": "tracker", "bpm": round(bpm, 3), "beats": beats, "downbeats": downs, "beatsPerBar": 4,
            "source": f"module rows ({os.path.basename(mod)}), {rpb} rows a beat",
            "leftOut": (f"rows grouped in threes ({threes:.2f} of the notes on every third row)" if threes > 0.5
                        else None if repeatable else "renders differ from run to run (random instrument variation)")}


def tools_tempo(audio):
    raw = run(["sox", audio, "-t", "raw", "-r", str(RATE), "-e", "float", "-b", "32", "-c", "1", "-"]).stdout
    b = subprocess.run(["bpm", "-m", "60", "-x", "200"], input=raw, capture_output=True).stdout.decode().strip()
    out = subprocess.run(["aubio", "tempo", "-i", audio], capture_output=True).stdout.decode()
    beats = [float(x) for x in subprocess.run(["aubio", "beat", "-i", audio], capture_output=True).stdout.decode().split()]
    m = re.findall(r"([\d.]+) bpm", out)
    a = float(m[-1]) if m else 0.0
    return (float(b) if b else 0.0), a, beats


def electronic_truth(ogg, name, tracks_dir):
    audio = os.path.join(tracks_dir, name + ".flac")
    if not os.path.exists(audio):
        run(["sox", ogg, audio])
    b, a, beats = tools_tempo(audio)
    if not (a > 0 and b > 0 and abs(a / b - 1) < 0.01):
        return None
    # Only the tempo is two tools' word. aubio's beats are one tool's, and on this music they change
    # phase within a track (on some tracks more than a third of them sit half a beat from where the
    # first ones are): they are kept for reference, and the grid's phase goes unscored.
    return {"kind": "electronic", "bpm": round((a + b) / 2, 3), "beats": beats, "downbeats": None, "beatsPerBar": 4,
            "beatsTrusted": False, "source": f"bpm {b:.2f}, aubio {a:.2f} agree; aubio's beats (phase not trusted), bars unknown"}


def build(top):
    pkgs, tracks, truth, tmp = (os.path.join(top, d) for d in ("pkgs", "tracks", "truth", "tmp"))
    for d in (pkgs, tracks, truth, tmp):
        os.makedirs(d, exist_ok=True)
    debs = os.path.join(top, "debs")
    os.makedirs(debs, exist_ok=True)
    for p in PACKAGES:
        if not any(f.startswith(p + "_") for f in os.listdir(debs)):
            subprocess.run(["apt-get", "download", p], cwd=debs, check=True)
    for f in sorted(os.listdir(debs)):
        stamp = os.path.join(pkgs, "." + f)
        if not os.path.exists(stamp):
            run(["dpkg", "-x", os.path.join(debs, f), pkgs])
            open(stamp, "w").close()
    modrows = os.path.join(tmp, "modrows")
    run(["cc", "-O2", "-o", modrows, os.path.join(HERE, "modrows.c"), "-lopenmpt"])
    share = os.path.join(pkgs, "usr/share")

    jobs = []   # (name, callable)
    mdir = os.path.join(share, "games/openttd/baseset/openmsx")
    for f in sorted(os.listdir(mdir)) if os.path.isdir(mdir) else []:
        if f.endswith(".mid"):
            jobs.append(("msx-" + f[:-4], lambda f=f, n="msx-" + f[:-4]: midi_truth(os.path.join(mdir, f), n, "game", tracks)))
    for wad in ("freedoom1.wad", "freedoom2.wad"):
        path = os.path.join(share, "games/doom", wad)
        if os.path.exists(path):
            for mid in wad_midis(path, tmp):
                n = "fd-" + os.path.basename(mid)[:-4].replace("freedoom", "")
                jobs.append((n, lambda mid=mid, n=n: midi_truth(mid, n, "game", tracks)))
    fof = os.path.join(share, "games/fretsonfire/data/songs")
    for pack in ("muldjord", "sectoid"):
        d = os.path.join(fof, pack)
        for s in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            if os.path.exists(os.path.join(d, s, "notes.mid")):
                n = "fof-" + s.lower().replace(" ", "_")
                jobs.append((n, lambda s=os.path.join(d, s), n=n: fof_truth(s, n, tracks)))
    modules = {}   # name: {content's MD5: path}
    for root, _, files in os.walk(share):
        for f in sorted(files):
            if f.lower().endswith((".mod", ".s3m", ".xm", ".it")):
                p = os.path.join(root, f)
                with open(p, "rb") as g:
                    digest = hashlib.md5(g.read()).hexdigest()
                modules.setdefault("mod-" + os.path.splitext(f)[0].lower(), {}).setdefault(digest, []).append(p)
            elif f.endswith(".mid") and root.endswith("/kobo-deluxe/sfx"):
                n = "kobo-" + f[:-4]
                jobs.append((n, lambda mid=os.path.join(root, f), n=n: midi_truth(mid, n, "game", tracks)))
            elif f.endswith(".ogg") and re.search(r"/(gunroar|tumiki-fighters|torus-trooper|mu-cade|a7xpg|noiz2sa|"
                                                  r"parsec47|titanion|rrootage)/sounds", root):
                game = re.search(r"/games/([^/]+)/", root + "/").group(1)
                n = "el-" + game[:7] + "-" + f[:-4]
                jobs.append((n, lambda p=os.path.join(root, f), n=n: electronic_truth(p, n, tracks)))
    # One module shipped by two packages (a game and its later edition) is one track;
    # two modules of one name (two games' "menu") are told apart by their game's folder, whichever
    # package is unpacked first, so that no two jobs write one track.
    for name, versions in sorted(modules.items()):
        for digest, paths in sorted(versions.items()):
            p, n = min(paths), name
            if len(versions) > 1:
                game = os.path.relpath(p, share).split(os.sep)
                n = name[:4] + (game[1] if game[0] == "games" else game[0]) + "-" + name[4:]
            jobs.append((n, lambda p=p, n=n: mod_truth(p, n, tracks, modrows)))
    for g in GROOVES:
        mid = os.path.join(tmp, "gen-" + g + ".mid")
        make_groove(mid, g)
        jobs.append(("gen-" + g, lambda mid=mid, n="gen-" + g: midi_truth(mid, n, "swung", tracks)))

    mma = os.path.join(pkgs, "usr")
    if os.path.exists(os.path.join(mma, "bin/mma")):
        # The generator finds a groove through an index of its library, which the package
        # leaves to be made where it is installed.
        run(["python3", os.path.join(mma, "bin/mma"), "-G"], env=dict(os.environ, MMA_HOME=os.path.join(mma, "share/mma")))
        for g in STYLES:
            n = "sty-" + g.lower()
            mid = os.path.join(tmp, n + ".mid")
            make_style(mid, g, mma)
            jobs.append((n, lambda mid=mid, n=n: midi_truth(mid, n, "style", tracks)))

    results = {}
    with cf.ThreadPoolExecutor(int(os.environ.get("JOBS", "3"))) as ex:
        futs = {ex.submit(fn): name for name, fn in jobs}
        for fut in cf.as_completed(futs):
            name = futs[fut]
            try:
                t = fut.result()
            except Exception as e:   # a file the tools cannot read is left out, and said
                print(f"{name}: left out ({e})", file=sys.stderr)
                continue
            if t:
                t["name"], t["audio"] = name, os.path.join(tracks, name + ".flac")
                t["generated"] = name.startswith(("gen-", "sty-"))
                results[name] = t
            else:
                print(f"{name}: left out (no steady x/4 beat, or the tools disagree)", file=sys.stderr)
                p = os.path.join(tracks, name + ".flac")
                if os.path.exists(p):
                    os.remove(p)
    # Halves: a track keeps the half it was first drawn into (halves.tsv); the first draw went per
    # kind, ordered by the name's hash, alternating. A track new to the set goes by its name's hash
    # alone, so that no change to which tracks qualify moves another track between the halves.
    drawn = {}
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "halves.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, half = line.split()
                drawn[name] = half
    by_kind = {}
    for t in results.values():
        by_kind.setdefault(t["kind"], []).append(t)
        digest = hashlib.md5(t["name"].encode()).digest()
        t["half"] = drawn.get(t["name"], "tune" if digest[0] % 2 == 0 else "held")
    # Tracks without a usable truth are left out.
    for name, t in list(results.items()):
        why = t.pop("leftOut", None)
        if why:
            print(f"{name}: left out ({why})", file=sys.stderr)
            del results[name]
            by_kind[t["kind"]].remove(t)
    for f in os.listdir(truth):
        os.remove(os.path.join(truth, f))
    for t in results.values():
        with open(os.path.join(truth, t["name"] + ".json"), "w") as f:
            json.dump(t, f)
    for kind, ts in sorted(by_kind.items()):
        print(f"{kind:11s} {len(ts):3d} tracks ({sum(t['half'] == 'held' for t in ts)} held out)")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "build":
        print(__doc__)
        sys.exit(2)
    build(os.path.abspath(sys.argv[2]))
