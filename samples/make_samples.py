#!/usr/bin/env python3
"""Draws the two sample screenshots: a small dashboard with a bar chart,
before and after a change (one bar is taller, a status light turned red,
and a badge appeared in the header)."""
import os
import struct
import zlib

W, H = 320, 200
HERE = os.path.dirname(os.path.abspath(__file__))


def canvas():
    return [[(246, 247, 250)] * W for _ in range(H)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(H, y1)):
        row = img[y]
        for x in range(max(0, x0), min(W, x1)):
            row[x] = colour


def disc(img, cx, cy, r, colour):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y][x] = colour


def dashboard(after):
    img = canvas()
    rect(img, 0, 0, W, 28, (38, 50, 78))             # header bar
    rect(img, 10, 9, 90, 19, (200, 210, 230))         # title placeholder
    if after:
        rect(img, 250, 7, 306, 21, (240, 173, 78))    # new badge
    rect(img, 16, 40, 304, 184, (255, 255, 255))      # chart panel
    for gy in range(60, 180, 24):                     # grid lines
        rect(img, 28, gy, 292, gy + 1, (226, 230, 236))
    heights = [60, 95, 72, 110, 48]
    if after:
        heights[3] = 126
    for i, h in enumerate(heights):                   # bars with a gradient
        x0 = 44 + i * 50
        for y in range(176 - h, 176):
            t = (y - (176 - h)) / max(1, h)
            shade = (int(66 + 40 * t), int(133 + 30 * t), int(244 - 20 * t))
            rect(img, x0, y, x0 + 30, y + 1, shade)
    disc(img, 292, 52, 5, (220, 53, 69) if after else (40, 167, 69))  # status light
    return img


def write_png(path, img):
    raw = b"".join(b"\x00" + b"".join(bytes((r, g, b)) for r, g, b in row) for row in img)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


write_png(os.path.join(HERE, "dashboard-before.png"), dashboard(False))
write_png(os.path.join(HERE, "dashboard-after.png"), dashboard(True))
