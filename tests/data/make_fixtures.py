#!/usr/bin/env python3
"""Writes the committed test images whose formats the tests cannot produce
with stb_image_write (grey, grey+alpha, 16-bit and palette PNG; GIF).
The expected decoded pixels are listed in load_test.cpp."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(name, width, height, bit_depth, colour_type, rows, extra_chunks=()):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for kind, payload in extra_chunks:
        data += chunk(kind, payload)
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def gif(name, width, height, palette, indices):
    # LZW with a minimum code size of 2 and a clear code before every second
    # index, so every code stays 3 bits wide.
    clear, end = 4, 5
    codes = []
    for i, index in enumerate(indices):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits, nbits, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    table = b"".join(bytes(c) for c in palette)
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + table
    data += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    data += bytes([2, len(out)]) + bytes(out) + b"\x00;"
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


png("grey.png", 3, 2, 8, 0, [bytes([0, 77, 255]), bytes([128, 1, 200])])
png("grey_alpha.png", 2, 1, 8, 4, [bytes([10, 20, 250, 128])])
png("rgb16.png", 2, 1, 16, 2,
    [struct.pack(">6H", 0x12AB, 0xFF00, 0x00FF, 0x8080, 0x7F01, 0xFFFF)])
png("palette.png", 2, 2, 8, 3, [bytes([0, 1]), bytes([2, 0])],
    extra_chunks=[(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])), (b"tRNS", bytes([255, 64]))])
gif("tiny.gif", 2, 2, [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)], [0, 1, 2, 3])
