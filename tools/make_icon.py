#!/usr/bin/env python3
"""Writes res/UpdateVeltraK4.ico: one 48x48 image with a 256-colour palette showing a transmitter.

Run from anywhere: python3 tools/make_icon.py [output]. The output is deterministic, so the committed
icon can be regenerated and compared byte for byte.
"""
import math
import os
import struct
import sys

SIZE = 48

# Palette entries used by the drawing; the remaining entries of the 256 stay black.
PALETTE = [
    (0, 0, 0),        # 0 background (masked out)
    (40, 44, 52),     # 1 body, dark
    (88, 96, 110),    # 2 body edge, light
    (16, 16, 16),     # 3 stick
    (190, 196, 204),  # 4 gimbal ring
    (220, 40, 40),    # 5 status lamp
    (150, 156, 166),  # 6 antenna
    (70, 150, 230),   # 7 screen, radio waves
    (245, 245, 245),  # 8 highlight
]


def draw():
    pixels = [[0] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            pixels[y][x] = colour

    # Body: a rounded rectangle with a lighter rim.
    left, top, right, bottom, radius = 3, 19, 44, 44, 5
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            cx = min(max(x, left + radius), right - radius)
            cy = min(max(y, top + radius), bottom - radius)
            d = math.hypot(x - cx, y - cy)
            if d <= radius:
                put(x, y, 2 if d > radius - 1.2 else 1)

    # Antenna on the right shoulder, with a knob at its tip.
    tip_x, tip_y = 37.5, 9.5
    for y in range(11, top):
        put(37, y, 6)
        put(38, y, 6)
    for y in range(7, 13):
        for x in range(35, 41):
            if math.hypot(x - tip_x, y - tip_y) <= 2.0:
                put(x, y, 8)

    # Radio waves on both sides of the tip.
    for r in (4.5, 7.5):
        for step in range(0, 61):
            for base in (15, 105):
                a = math.radians(base + step)
                x = int(round(tip_x + r * math.cos(a)))
                y = int(round(tip_y - r * math.sin(a)))
                put(x, y, 7)

    # Screen and status lamp between the sticks.
    for y in range(23, 28):
        for x in range(19, 29):
            put(x, y, 7)
    for y in range(23, 25):
        for x in range(31, 33):
            put(x, y, 5)

    # Two gimbals, each a ring with a stick in the middle.
    for gx, gy in ((13, 34), (34, 34)):
        for y in range(gy - 6, gy + 7):
            for x in range(gx - 6, gx + 7):
                d = math.hypot(x - gx, y - gy)
                if 4.2 <= d <= 5.6:
                    put(x, y, 4)
                elif d <= 1.6:
                    put(x, y, 3)
        put(gx - 1, gy - 1, 8)
    return pixels


def icon_bytes(pixels):
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    palette += b"\0" * (256 * 4 - len(palette))
    # Rows bottom-up; 48 bytes per row need no padding.
    xor = b"".join(bytes(pixels[y]) for y in reversed(range(SIZE)))
    # 1 bit per pixel, set where transparent; each row padded to 32 bits.
    and_rows = []
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if pixels[y][x] == 0 else 0)
        row = bits.to_bytes(SIZE // 8, "big")
        and_rows.append(row + b"\0" * ((-len(row)) % 4))
    mask = b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "res", "UpdateVeltraK4.ico")
    with open(out, "wb") as f:
        f.write(icon_bytes(draw()))


if __name__ == "__main__":
    main()
