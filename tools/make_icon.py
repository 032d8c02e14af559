#!/usr/bin/env python3
"""Draws the stub's default icon and writes it as a Windows .ico file: a closed parcel with a
downward arrow, 16x16 and 32x32 pixels in 16 colours (the smallest form every Windows shows).

    make_icon.py OUT.ico
"""
import struct
import sys

# The 16-colour palette (red, green, blue); index 0 is never seen (the mask makes it clear).
PALETTE = [(0, 0, 0), (90, 50, 20), (200, 140, 70), (235, 200, 150), (255, 255, 255),
           (30, 110, 220)] + [(0, 0, 0)] * 10
CLEAR, OUTLINE, BOX, LIGHT, WHITE, ARROW = range(6)


def draw(size):
    """Rows top to bottom of palette indices."""
    px = [[CLEAR] * size for _ in range(size)]
    s = size / 16.0

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = colour

    rect(1, 5, 15, 16, OUTLINE)     # the parcel
    rect(2, 6, 14, 15, BOX)
    rect(2, 6, 14, 8, LIGHT)        # its lid
    rect(7, 6, 9, 15, WHITE)        # the band
    rect(6, 0, 10, 3, ARROW)        # the arrow's shaft
    for i in range(3):              # and its head, narrowing downwards
        rect(4 + i, 3 + i, 12 - i, 4 + i, ARROW)
    return px


def image(size):
    rows = draw(size)
    xor_row = (size * 4 + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    xor, mask = b"", b""
    for row in reversed(rows):  # bottom-up
        packed = bytes((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
        xor += packed.ljust(xor_row, b"\0")
        bits = 0
        for x, c in enumerate(row):
            if c == CLEAR:
                bits |= 1 << (size - 1 - x)
        mask += bits.to_bytes(size // 8, "big").ljust(and_row, b"\0")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    return header + palette + xor + mask


def ico(sizes):
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico([16, 32]))
