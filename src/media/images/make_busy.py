#!/usr/bin/env python3
"""Draws the placeholders shown for media without a thumbnail (128x128 RGBA PNGs): the busy
one while the thumbnail is fetched, eight dots on a circle, darker along the turn; and the
failed one when none will come, a picture frame struck through. Run from this folder;
standard library only.
"""
import math
import struct
import zlib

SIZE = 128
SS = 4  # supersampling per axis


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def failed():
    """A frame with a cross through it, in grey, so that it reads as "no picture"."""

    def on_segment(px, py, ax, ay, bx, by, width):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
        cx, cy = ax + t * dx, ay + t * dy
        return (px - cx) ** 2 + (py - cy) ** 2 <= (width / 2) ** 2

    lo, hi, frame = 20, SIZE - 20, 8
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            cov = 0
            for sy in range(SS):
                for sx in range(SS):
                    px = x + (sx + 0.5) / SS
                    py = y + (sy + 0.5) / SS
                    inside = lo <= px <= hi and lo <= py <= hi
                    border = inside and not (lo + frame <= px <= hi - frame and lo + frame <= py <= hi - frame)
                    cross = on_segment(px, py, lo + 20, lo + 20, hi - 20, hi - 20, 10) or \
                        on_segment(px, py, lo + 20, hi - 20, hi - 20, lo + 20, 10)
                    if border or cross:
                        cov += 1
            row += [0, 0, 0, int(160 * cov / (SS * SS))]
        rows.append(row)
    png("thumbnail_failed_black.png", rows)


def main():
    failed()
    dots = []
    for i in range(8):
        a = 2 * math.pi * i / 8
        dots.append((SIZE / 2 + 40 * math.cos(a), SIZE / 2 + 40 * math.sin(a), 11, 0.25 + 0.75 * i / 7))
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            cov = 0.0
            alpha = 0.0
            for sy in range(SS):
                for sx in range(SS):
                    px = x + (sx + 0.5) / SS
                    py = y + (sy + 0.5) / SS
                    for cx, cy, r, a in dots:
                        if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                            alpha += a
                            cov += 1
                            break
            n = SS * SS
            row += [0, 0, 0, int(255 * alpha / n)]
        rows.append(row)
    png("busy_black.png", rows)


if __name__ == "__main__":
    main()
