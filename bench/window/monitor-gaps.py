#!/usr/bin/env python3
# Silent gaps in a recording of what a sound server played (a null sink's monitor, 16-bit WAV):
# runs of digital silence longer than a limit between the first and the last sound. A stream the
# server could not feed in time is played as exact zeros, so each run is a drop-out of the output;
# music itself is not digital silence for 10 ms once it plays.
# Usage: monitor-gaps.py FILE.wav [limit_ms=10]
# Prints the sound's span, the number of gaps, their total and longest length, and each gap's start.
import re
import sys
import wave

path = sys.argv[1]
limit_ms = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
with wave.open(path, "rb") as w:
    rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
    data = w.readframes(w.getnframes())
frame = channels * width
frames = len(data) // frame
minimum = max(1, int(rate * limit_ms / 1000.0))
# First and last non-zero byte bound the sound (the stream's own start and end are not gaps).
found = re.search(rb"[^\x00]", data)
first = found.start() if found else len(data)
last = len(data.rstrip(b"\x00"))
if last <= first:
    print(f"{path}: no sound in {frames / rate:.1f} s")
    sys.exit(1)
gaps = []
for m in re.finditer(rb"\x00{%d,}" % (minimum * frame), data, flags=re.S):
    start, end = m.start() // frame, m.end() // frame
    if m.start() <= first or m.end() >= last:
        continue
    gaps.append((start, end - start))
span = (last - first) / frame / rate
total = sum(n for _, n in gaps) / rate
longest = max((n for _, n in gaps), default=0) / rate
print(f"{path}: sound for {span:.1f} s; {len(gaps)} gaps over {limit_ms:g} ms "
      f"({len(gaps) / max(span / 60.0, 1e-9):.2f}/min), silent {total:.3f} s, longest {longest * 1000:.1f} ms")
for start, n in gaps[:40]:
    print(f"  gap at {start / rate:8.3f} s: {n / rate * 1000:7.1f} ms ({n} frames)")
if len(gaps) > 40:
    print(f"  ... {len(gaps) - 40} more")
