#!/usr/bin/env python3
"""Makes a set of damaged audio files from sound ones, for trying the reader, the analysis and
the renderer on broken input (peak memory, time, errors). Deterministic for a given seed.

    tools/corrupt/corrupt.py --out DIR --count N [--seed S] FILE...

Each output is one input with one kind of damage: bytes flipped in the header or anywhere,
a run of random bytes, a cut end, a cut start, header length/rate fields overwritten with huge
or tiny values, or a chunk zeroed. The corpus is generated; keep it out of the repository.
"""
import argparse
import os
import random
import struct


def flip_header(data, rng):
    n = min(len(data), 512)
    for _ in range(rng.randint(1, 8)):
        i = rng.randrange(n)
        data[i] ^= 1 << rng.randrange(8)


def flip_anywhere(data, rng):
    for _ in range(rng.randint(1, 64)):
        i = rng.randrange(len(data))
        data[i] ^= 1 << rng.randrange(8)


def random_run(data, rng):
    start = rng.randrange(len(data))
    length = min(len(data) - start, rng.randint(16, 4096))
    data[start:start + length] = bytes(rng.randrange(256) for _ in range(length))


def cut_end(data, rng):
    del data[rng.randint(1, max(1, len(data) - 1)):]


def cut_start(data, rng):
    del data[:rng.randint(1, max(1, len(data) // 2))]


def huge_fields(data, rng):
    # 32-bit fields in the first bytes set to values a header might hold: huge, zero, one.
    for _ in range(rng.randint(1, 4)):
        i = rng.randrange(0, max(1, min(len(data), 128) - 4))
        value = rng.choice([0xFFFFFFFF, 0x7FFFFFFF, 0, 1, 0x80000000, rng.getrandbits(32)])
        fmt = rng.choice(['<I', '>I'])
        data[i:i + 4] = struct.pack(fmt, value)


def zero_chunk(data, rng):
    start = rng.randrange(len(data))
    length = min(len(data) - start, rng.randint(64, 65536))
    data[start:start + length] = bytes(length)


KINDS = [flip_header, flip_anywhere, random_run, cut_end, cut_start, huge_fields, zero_chunk]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('--out', required=True)
    p.add_argument('--count', type=int, default=100)
    p.add_argument('--seed', type=int, default=1)
    p.add_argument('files', nargs='+')
    a = p.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.out, exist_ok=True)
    sources = [(f, open(f, 'rb').read()) for f in a.files]
    for k in range(a.count):
        name, original = sources[k % len(sources)]
        kind = KINDS[rng.randrange(len(KINDS))]
        data = bytearray(original)
        kind(data, rng)
        base, ext = os.path.splitext(os.path.basename(name))
        with open(os.path.join(a.out, f'{k:04d}-{kind.__name__}-{base}{ext}'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
