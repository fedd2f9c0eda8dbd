#!/usr/bin/env python3
"""Synthesises data/snapshot2.wav: a short two-click camera shutter sound.

Each click is a burst of noise through a simple resonator with a fast exponential
decay; the second, softer click is the shutter closing. Deterministic (fixed seed),
so running it again gives the same file.
"""
import math
import random
import struct
import sys

RATE = 22050


def click(length_s, decay_s, resonance_hz, gain, rng):
    out = []
    y1 = y2 = 0.0
    r = 0.97
    c = 2 * r * math.cos(2 * math.pi * resonance_hz / RATE)
    for i in range(int(length_s * RATE)):
        t = i / RATE
        x = rng.uniform(-1, 1) * math.exp(-t / decay_s)
        y = x + c * y1 - r * r * y2
        y2, y1 = y1, y
        out.append(y * gain)
    return out


def main(path):
    rng = random.Random(1686)
    samples = [0.0] * int(0.16 * RATE)
    for offset_s, gain, hz in ((0.0, 0.11, 2300), (0.075, 0.07, 1700)):
        burst = click(0.05, 0.006, hz, gain, rng)
        start = int(offset_s * RATE)
        for i, v in enumerate(burst):
            if start + i < len(samples):
                samples[start + i] += v
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16) + b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "data/snapshot2.wav")
