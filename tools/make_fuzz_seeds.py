#!/usr/bin/env python3
"""Writes the seed corpus of frame_conversion_fuzz into fuzz/corpus/frame_conversion.

The fuzzer reads its first byte as the stream width minus one (modulo 64) and the rest
as the camera sample, which it converts in every layout: at that width and one row, at
47 x 33, and cut to whole rows of that width. The seeds give it a start in each layout
it would hardly find alone: whole packed 4:2:2 and planar 4:2:0 pictures with a real
picture in them, and Motion-JPEG pictures (made by ffmpeg) of the fixed 47 x 33 size,
which decode straight into the frame, and of another size, which go through the
scratch picture; and one packed picture with padded rows. Deterministic, so running it again gives the same files.
"""
import os
import subprocess
import sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus",
                   "frame_conversion")


def scene(width, height):
    """A gradient with a bright square: (Y, U, V) per pixel, limited range."""
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            inside = width // 4 <= x < width // 2 and height // 4 <= y < height * 3 // 4
            luma = 235 if inside else 16 + (200 * x) // max(1, width - 1)
            row.append((luma, 128 + (x * 7) % 64 - 32, 128 + (y * 11) % 64 - 32))
        pixels.append(row)
    return pixels


def yuy2(width, height):
    out = bytearray()
    for row in scene(width, height):
        for x in range(0, width, 2):
            y0, u, v = row[x]
            y1 = row[x + 1][0]
            out += bytes((y0, u, y1, v))
    return bytes(out)


def i420(width, height):
    rows = scene(width, height)
    luma = bytes(p[0] for row in rows for p in row)
    u = bytes(rows[y][x][1] for y in range(0, height, 2) for x in range(0, width, 2))
    v = bytes(rows[y][x][2] for y in range(0, height, 2) for x in range(0, width, 2))
    return luma + u + v


def jpeg(width, height, pixel_format):
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         f"testsrc=size={width}x{height}:rate=1", "-frames:v", "1", "-pix_fmt", pixel_format,
         "-bitexact", "-f", "mjpeg", "-"],
        check=True, capture_output=True).stdout


def padded(sample, row_bytes, padding):
    """The sample's rows each followed by `padding` bytes, as a driver pads them."""
    rows = [sample[i:i + row_bytes] for i in range(0, len(sample), row_bytes)]
    return b"".join(row + bytes((0xA5,)) * padding for row in rows)


def write(name, width, sample, padding=0):
    # The first byte's top two bits ask the fuzzer for rows padded by 8 bytes each.
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes(((padding // 8) << 6 | (width - 1) % 64,)) + sample)


def main():
    os.makedirs(OUT, exist_ok=True)
    write("yuy2-16x6", 16, yuy2(16, 6))
    write("yuy2-47x4", 47, yuy2(48, 4)[: 47 * 2 * 4])
    write("yuy2-16x6-padded", 16, padded(yuy2(16, 6), 32, 8), padding=8)
    write("i420-16x6", 16, i420(16, 6))
    write("mjpg-47x33", 47, jpeg(47, 33, "yuvj420p"))
    write("mjpg-24x16-422", 24, jpeg(24, 16, "yuvj422p"))
    write("mjpg-8x8-gray", 8, jpeg(8, 8, "gray"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
