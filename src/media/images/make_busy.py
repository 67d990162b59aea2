#!/usr/bin/env python3
"""Draws the busy placeholder shown for media without a thumbnail yet: eight dots on a
circle, darker along the turn (128x128 RGBA PNG). Run from this folder; standard library only.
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


def main():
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
