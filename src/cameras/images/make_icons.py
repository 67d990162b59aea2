#!/usr/bin/env python3
"""Draws the camera pictures of the model catalogue (64x64 RGBA PNG, simple flat shapes).

Run from this folder: python3 make_icons.py. Needs only the standard library.
"""
import math
import struct
import zlib

SIZE = 64
SS = 4  # supersampling per axis for smooth edges


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render(shapes):
    """shapes: list of (predicate, (r, g, b, a)); later shapes paint over earlier ones."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = (0, 0, 0, 0)
                    for pred, col in shapes:
                        if pred(x, y):
                            colour = col
                    a = colour[3] / 255.0
                    acc[0] += colour[0] * a
                    acc[1] += colour[1] * a
                    acc[2] += colour[2] * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                row += [round(acc[i] / acc[3]) for i in range(3)] + [round(alpha * 255)]
            else:
                row += [0, 0, 0, 0]
        rows.append(row)
    return rows


DARK = (40, 44, 52, 255)
GREY = (120, 126, 138, 255)
LENS = (20, 22, 26, 255)
GLASS = (70, 110, 170, 255)
WHITE = (235, 235, 235, 255)
RED = (210, 40, 40, 255)


def box_camera(body, lens_x, lens_r, extra=()):
    shapes = [(rrect(6, 14, 58, 52, 6), body),
              (circle(lens_x, 33, lens_r + 3), GREY),
              (circle(lens_x, 33, lens_r), LENS),
              (circle(lens_x - lens_r / 3, 33 - lens_r / 3, lens_r / 3), GLASS)]
    shapes += list(extra)
    return render(shapes)


icons = {
    # classic box camera, lens on the left, small screen on the right
    "icon_hero3.png": box_camera(DARK, 22, 9, [(rrect(40, 20, 52, 28, 2), WHITE)]),
    # box camera with the record button on top and a centred lens
    "icon_hero4.png": box_camera(DARK, 24, 10, [(rrect(44, 10, 54, 15, 2), RED),
                                                (rrect(40, 40, 52, 46, 2), WHITE)]),
    # a different shade of the hero 4 box for the plus model
    "icon_heroplus.png": box_camera((60, 64, 72, 255), 24, 10, [(rrect(44, 10, 54, 15, 2), RED)]),
    # larger body with a bigger lens and a square front panel
    "icon_hero5.png": render([(rrect(4, 12, 60, 54, 8), DARK),
                              (rrect(8, 16, 36, 50, 4), (60, 66, 76, 255)),
                              (circle(22, 33, 12), GREY), (circle(22, 33, 9), LENS),
                              (circle(19, 30, 3), GLASS), (rrect(42, 18, 56, 26, 2), WHITE)]),
    # cube camera
    "icon_herosession.png": render([(rrect(12, 12, 52, 52, 8), DARK),
                                    (circle(32, 32, 12), GREY), (circle(32, 32, 9), LENS),
                                    (circle(29, 29, 3), GLASS), (circle(46, 18, 2.5), RED)]),
    # two lenses on opposite faces
    "icon_gopro_fusion.png": render([(rrect(14, 6, 50, 58, 8), DARK),
                                     (circle(32, 22, 9), GREY), (circle(32, 22, 7), LENS),
                                     (circle(32, 44, 9), GREY), (circle(32, 44, 7), LENS),
                                     (circle(30, 20, 2), GLASS), (circle(30, 42, 2), GLASS)]),
    # light body with the lens on the right
    "icon_xiaomiyi.png": box_camera((225, 225, 220, 255), 42, 9,
                                    [(circle(16, 24, 3), RED)]),
    "icon_xiaomiyi4k.png": box_camera((30, 30, 30, 255), 42, 10,
                                      [(rrect(10, 40, 26, 46, 2), WHITE)]),
    # slim upright body with one lens in the middle (a 360 camera's front)
    "icon_thetas.png": render([(rrect(22, 2, 42, 62, 10), (215, 215, 218, 255)),
                               (circle(32, 20, 8), GREY), (circle(32, 20, 6), LENS),
                               (circle(30, 18, 2), GLASS), (circle(32, 44, 3), (90, 90, 96, 255))]),
    # film frame with a play triangle: a camera made of a video
    "icon_virtualcamera.png": render([(rrect(4, 12, 60, 52, 6), (58, 96, 150, 255)),
                                      (lambda x, y: 24 <= x <= 44 and abs(y - 32) <= (44 - x) * 0.55,
                                       WHITE)]
                                     + [(rrect(8 + 10 * i, 15, 14 + 10 * i, 19, 1), WHITE) for i in range(5)]
                                     + [(rrect(8 + 10 * i, 45, 14 + 10 * i, 49, 1), WHITE) for i in range(5)]),
}

for name, pixels in icons.items():
    png("cameras/" + name, pixels)
    print("wrote", name)
