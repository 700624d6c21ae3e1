#!/usr/bin/env python3
"""Writes the updater's icon: a chip on a blue tile with a green arrow pointing into it.

The picture is drawn from shapes at every size (32, 40, 48 and 256 pixels, 32-bit with alpha),
so the small images stay sharp instead of being scaled down from the big one.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (32, 40, 48, 256)
SUPERSAMPLE = 4


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow(x, y):
    # A downward arrow in the upper middle: a shaft and a triangular head.
    if 0.44 <= x <= 0.56 and 0.10 <= y <= 0.36:
        return True
    return 0.30 <= y <= 0.50 and abs(x - 0.5) <= (0.50 - y) * 1.0


def colour_at(x, y):
    """Colour (r, g, b, a) of the picture at x, y in 0..1 coordinates."""
    if inside_arrow(x, y):
        return (40, 190, 70, 255)
    if inside_rounded_rect(x, y, 0.28, 0.52, 0.72, 0.86, 0.03):
        return (35, 35, 40, 255)
    for i in range(4):
        pin_x = 0.33 + i * 0.11
        if pin_x <= x <= pin_x + 0.05 and (0.47 <= y < 0.52 or 0.86 < y <= 0.91):
            return (200, 200, 205, 255)
    if inside_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.16):
        return (30, 90, 170, 255)
    return (0, 0, 0, 0)


def render(size):
    """Rows of BGRA pixels, top row first, averaged over SUPERSAMPLE^2 samples per pixel."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3]:
                r, g, b = (int(round(c / acc[3])) for c in acc[:3])
            else:
                r = g = b = 0
            row.append((b, g, r, int(round(alpha))))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels and the 1-bit AND mask."""
    rows = render(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def icon_file(sizes):
    images = [dib(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        dim = size if size < 256 else 0  # 0 stands for 256 in the directory
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b''.join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_icon.py OUTPUT.ico')
    with open(sys.argv[1], 'wb') as f:
        f.write(icon_file(SIZES))


if __name__ == '__main__':
    main()
