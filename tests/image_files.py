"""Image files written by the host's tests, with the standard library only."""
import struct
import zlib


def png_bytes(width, height, pixels, level=1):
    """An 8-bit RGBA PNG of pixels (rows of (r, g, b, a)); level is zlib's
    compression level, so that the same pixels can be had in other bytes."""
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b""))


def bmp_bytes(width, height, pixels):
    """A 24-bit bottom-up BMP (alpha dropped)."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for row in reversed(pixels):
        data = b"".join(bytes((b, g, r)) for r, g, b, _ in row)
        rows.append(data + b"\0" * (stride - len(data)))
    body = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(body), 0, 0, 54) + info + body


# A busy opaque test picture (seed shifts it), and a copy of one with the
# first `count` pixels of a fixed scatter turned black.
def pattern(width, height, seed=0):
    return [[((x * 7 + seed) % 200 + 20, (y * 5 + seed * 3) % 200 + 20, (x * y + seed) % 200 + 20, 255)
             for x in range(width)] for y in range(height)]


def changed(pixels, count):
    out = [list(row) for row in pixels]
    for i in range(count):
        out[i % len(out)][(i * 3) % len(out[0])] = (0, 0, 0, 255)
    return out
