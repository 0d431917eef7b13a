#!/usr/bin/env python3
"""Draws the program's icons from their vector description into .ico files.

Each icon is a clock face on a coloured disc: the disc with a darker rim, a
white face, twelve hour marks, two hands and a hub. The shapes are described
in a unit square and rasterised at every size the icon file holds, with
anti-aliased edges from each shape's signed distance, so that the small sizes
stay sharp instead of being scaled down from a big picture.

Usage: make_icons.py OUTPUT_DIR   (writes icon_111.ico ... icon_115.ico)

Only the standard library is used.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)

# Disc colour and rim colour of each icon (RGB).
ICONS = {
    111: ((0x2B, 0x5F, 0xB4), (0x17, 0x3A, 0x73)),  # the application: blue
    112: ((0x8C, 0x8C, 0x8C), (0x55, 0x55, 0x55)),  # Internet time: grey
    113: ((0xF2, 0xA2, 0x0C), (0xA8, 0x68, 0x00)),  # waiting: amber
    114: ((0x21, 0xA0, 0x3C), (0x0F, 0x62, 0x20)),  # synchronised: green
    115: ((0xD3, 0x2F, 0x2A), (0x86, 0x14, 0x10)),  # no receiver: red
}

FACE = (0xFF, 0xFF, 0xFF)
INK = (0x22, 0x22, 0x22)
SECOND_HAND = (0xC0, 0x00, 0x00)

# The vector description, in a unit square centred on (0.5, 0.5).
DISC_RADIUS = 0.48
RIM_WIDTH = 0.05
FACE_RADIUS = 0.34
HOUR_HAND = (300.0, 0.17, 0.045)  # angle in degrees clockwise from 12, length, width
MINUTE_HAND = (60.0, 0.27, 0.035)
SECOND_HAND_SHAPE = (150.0, 0.28, 0.016)
HUB_RADIUS = 0.04


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from a point to the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


def hand_end(angle, length):
    rad = math.radians(angle)
    return 0.5 + length * math.sin(rad), 0.5 - length * math.cos(rad)


def shapes(size):
    """The layers of one icon, back to front: (distance function, colour key)."""
    layers = []
    layers.append((lambda x, y: math.hypot(x - 0.5, y - 0.5) - DISC_RADIUS, "rim"))
    layers.append(
        (lambda x, y: math.hypot(x - 0.5, y - 0.5) - (DISC_RADIUS - RIM_WIDTH), "disc"))
    layers.append((lambda x, y: math.hypot(x - 0.5, y - 0.5) - FACE_RADIUS, "face"))
    # Hour marks: all twelve where there is room, the four quarters below.
    marks = range(0, 12) if size >= 32 else range(0, 12, 3)
    for hour in marks:
        quarter = hour % 3 == 0
        inner = FACE_RADIUS - (0.09 if quarter else 0.06)
        outer = FACE_RADIUS - 0.03
        width = (0.03 if quarter else 0.016) if size >= 32 else 0.05
        a = math.radians(hour * 30)
        ax, ay = 0.5 + inner * math.sin(a), 0.5 - inner * math.cos(a)
        bx, by = 0.5 + outer * math.sin(a), 0.5 - outer * math.cos(a)
        layers.append((lambda x, y, ax=ax, ay=ay, bx=bx, by=by, w=width:
                       segment_distance(x, y, ax, ay, bx, by) - w / 2, "ink"))
    hands = [HOUR_HAND, MINUTE_HAND]
    for angle, length, width in hands:
        if size < 24:
            width *= 1.4
        ex, ey = hand_end(angle, length)
        layers.append((lambda x, y, ex=ex, ey=ey, w=width:
                       segment_distance(x, y, 0.5, 0.5, ex, ey) - w / 2, "ink"))
    if size >= 48:
        angle, length, width = SECOND_HAND_SHAPE
        ex, ey = hand_end(angle, length)
        layers.append((lambda x, y, ex=ex, ey=ey, w=width:
                       segment_distance(x, y, 0.5, 0.5, ex, ey) - w / 2, "second"))
    layers.append((lambda x, y: math.hypot(x - 0.5, y - 0.5) - HUB_RADIUS, "ink"))
    return layers


def render(size, disc, rim):
    """RGBA rows, top row first."""
    colours = {"rim": rim, "disc": disc, "face": FACE, "ink": INK, "second": SECOND_HAND}
    layers = shapes(size)
    pixel = 1.0 / size
    rows = []
    for row in range(size):
        y = (row + 0.5) * pixel
        line = bytearray()
        for col in range(size):
            x = (col + 0.5) * pixel
            r = g = b = a = 0.0  # premultiplied
            for distance, key in layers:
                coverage = 0.5 - distance(x, y) / pixel
                if coverage <= 0.0:
                    continue
                coverage = min(1.0, coverage)
                cr, cg, cb = colours[key]
                r = cr / 255.0 * coverage + r * (1 - coverage)
                g = cg / 255.0 * coverage + g * (1 - coverage)
                b = cb / 255.0 * coverage + b * (1 - coverage)
                a = coverage + a * (1 - coverage)
            if a > 0:
                line += bytes((round(r / a * 255), round(g / a * 255), round(b / a * 255),
                               round(a * 255)))
            else:
                line += b"\0\0\0\0"
        rows.append(bytes(line))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(size, rows):
    """A 32-bit icon bitmap: BGRA bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for col in range(size):
            if row[col * 4 + 3] == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """images: list of (size, data)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    blobs = b""
    for size, data in images:
        edge = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return out + entries + blobs


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for number, (disc, rim) in ICONS.items():
        images = []
        for size in SIZES:
            rows = render(size, disc, rim)
            images.append((size, png(size, rows) if size >= 256 else dib(size, rows)))
        path = os.path.join(out_dir, "icon_%d.ico" % number)
        with open(path + ".tmp", "wb") as f:
            f.write(ico(images))
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
