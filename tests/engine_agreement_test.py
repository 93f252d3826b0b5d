#!/usr/bin/env python3
"""The host's commands give the shared library's numbers and files bit for
bit: each command and the library's exports run on the same pairs (every
input format, resized pairs, identical files, unreadable inputs), floats
compared by their bits, images by their bytes, failures by their messages.

Usage: engine_agreement_test.py HOST LIBRARY [SEEDS_DIR]

SEEDS_DIR holds the crafted files of every format (the fuzz targets'
one_image seeds): each is compared with an intact PNG both ways and with
itself.
"""
import ctypes
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from image_files import bmp_bytes, png_bytes

HOST = None
LIB = None
SEEDS = None


def bits(value):
    return struct.pack("<f", value)


class AgreementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-agreement-test-")
        lib = ctypes.CDLL(LIB)
        for name, res in (("ovimar_similarity", ctypes.c_float), ("ovimar_perceptual", ctypes.c_float),
                          ("ovimar_stats", ctypes.c_char_p), ("ovimar_diff", ctypes.c_int),
                          ("ovimar_last_error", ctypes.c_char_p)):
            getattr(lib, name).restype = res
        lib.ovimar_init()
        cls.lib = lib
        # A picture with gradients, edges and a transparent corner, and
        # changed copies of it: a few pixels, a drift of 1-3 levels, other
        # sizes.
        def picture(w, h, seed=0):
            return [[((x * 7 + seed) % 256, (y * 11) % 256, (x * y) % 256, 255 if x > 5 or y > 5 else 90)
                     for x in range(w)] for y in range(h)]
        base = picture(61, 37)
        few = [row[:] for row in base]
        for x, y in ((3, 3), (30, 20), (60, 36)):
            few[y][x] = (255, 0, 255, 255)
        drift = [[(min(r + x % 4, 255), g, b, a) for x, (r, g, b, a) in enumerate(row)] for row in base]
        images = {"base": base, "few": few, "drift": drift, "small": picture(23, 50, 3), "wide": picture(90, 37, 5)}
        cls.files = {}
        for name, px in images.items():
            w, h = len(px[0]), len(px)
            writers = {
                "png": png_bytes(w, h, px),
                "bmp": bmp_bytes(w, h, px),
                # Uncompressed 32-bit TGA, top-down.
                "tga": struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28) +
                       b"".join(bytes((b_, g, r, a)) for row in px for r, g, b_, a in row),
                "ppm": b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes((r, g, b_)) for row in px for r, g, b_, _ in row),
            }
            for ext, data in writers.items():
                path = os.path.join(cls.tmp, f"{name}.{ext}")
                with open(path, "wb") as f:
                    f.write(data)
                cls.files[f"{name}.{ext}"] = path
        # JPEG inputs: the library's own JPEG writer, from a pair's difference.
        for name in images:
            path = os.path.join(cls.tmp, f"{name}.jpg")
            other = cls.files["few.png" if name != "few" else "base.png"]
            assert lib.ovimar_diff(cls.files[f"{name}.png"].encode(), other.encode(), path.encode()) == 1
            cls.files[f"{name}.jpg"] = path
        shutil.copy(cls.files["base.png"], os.path.join(cls.tmp, "copy.png"))
        cls.files["copy.png"] = os.path.join(cls.tmp, "copy.png")
        with open(os.path.join(cls.tmp, "text.png"), "w") as f:
            f.write("not an image\n")
        cls.files["text.png"] = os.path.join(cls.tmp, "text.png")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def assertLibraryMessage(self, status, err, message):
        """The host's error is the library's message; where the decoder gave
        no reason ("(null)"), the host's explanation follows it."""
        self.assertEqual(status, 2, err)
        self.assertTrue(err.startswith(f"ovimar: {message}"), (err, message))
        rest = err[len(f"ovimar: {message}"):]
        if message.endswith("(null)"):
            self.assertRegex(rest, r"^( \(the decoder stopped without giving a reason[^\n]*\))?\n$")
        else:
            self.assertEqual(rest, "\n")

    def host(self, *args):
        r = subprocess.run([HOST, *args], capture_output=True, timeout=60)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def pairs(self):
        exts = ("png", "bmp", "tga", "ppm", "jpg")
        # (A missing file never reaches the library: the host names it first.)
        out = [("base.png", "copy.png"), ("base.png", "base.png"), ("base.png", "text.png"),
               ("text.png", "base.png"), ("text.png", "text.png")]
        for ext in exts:
            out += [(f"base.{ext}", f"few.{ext}"), (f"base.{ext}", f"drift.png"), (f"few.{ext}", "base.png"),
                    (f"base.png", f"small.{ext}"), (f"wide.{ext}", "base.png"), (f"small.{ext}", f"wide.{ext}")]
        return out

    def library(self, a, b):
        """The exports' answers for a pair: similarity, stats text,
        perceptual, or the message of each failure."""
        ea, eb = a.encode(), b.encode()
        sim = self.lib.ovimar_similarity(ea, eb)
        sim_error = self.lib.ovimar_last_error().decode() if sim < 0 else None
        stats = self.lib.ovimar_stats(ea, eb)
        stats = stats.decode() if stats is not None else None
        per = self.lib.ovimar_perceptual(ea, eb)
        per_error = self.lib.ovimar_last_error().decode() if per < 0 else None
        return sim, sim_error, stats, per, per_error

    def seed_pairs(self):
        """Every crafted file against an intact PNG both ways, and itself. The
        files the host refuses before the library sees them (a declared size
        over the default pixel limit) are left out."""
        if not SEEDS:
            return []
        names = sorted(n for n in os.listdir(SEEDS) if not n.startswith(("huge", "wide-header", "int-min-height")))
        intact = os.path.join(SEEDS, "intact.png")
        out = []
        for n in names:
            f = os.path.join(SEEDS, n)
            out += [(f, intact), (intact, f), (f, f)]
        return out

    def test_numbers_and_messages(self):
        pairs = [(self.files[a], self.files[b]) for a, b in self.pairs()] + self.seed_pairs()
        if SEEDS:
            self.assertGreater(len(pairs), 250)
        for a, b in pairs:
            with self.subTest(f"{os.path.basename(a)} {os.path.basename(b)}"):
                sim, sim_error, stats, per, per_error = self.library(a, b)
                status, out, err = self.host("similarity", a, b)
                if sim_error is None:
                    self.assertEqual(status, 0, err)
                    self.assertEqual(bits(float(out)), bits(sim))
                else:
                    self.assertLibraryMessage(status, err, sim_error)
                status, out, err = self.host("stats", a, b)
                if stats is not None:
                    self.assertEqual((status, out), (0, stats + "\n"), err)
                else:
                    self.assertLibraryMessage(status, err, sim_error)
                status, out, err = self.host("perceptual", a, b)
                if per_error is None:
                    self.assertEqual(bits(float(out)), bits(per))
                else:
                    self.assertLibraryMessage(status, err, per_error)
                status, out, err = self.host("compare", a, b, "--json", "--exact-similarity", "--perceptual",
                                             "--allow-size-change")
                j = json.loads(out)
                if stats is None:
                    self.assertEqual(j["status"], "error")
                    self.assertLibraryMessage(status, "ovimar: " + j["error"] + "\n", sim_error)
                    continue
                lib_stats = json.loads(stats)
                self.assertEqual(bits(j["similarity"]), bits(sim))
                self.assertEqual(bits(j["perceptual"]), bits(per))
                self.assertEqual((j["identical"], j["different_pixels"], j["total_pixels"], j["counted_pixels"]),
                                 (lib_stats["identical"], lib_stats["different_pixels"], lib_stats["total_pixels"],
                                  lib_stats["different_pixels"]))

    def test_difference_images(self):
        pairs = [(self.files[a], self.files[b], ext) for a, b in self.pairs() for ext in ("png", "jpg", "bmp")]
        pairs += [(a, b, "png") for a, b in self.seed_pairs()[0::3]]
        for a, b, ext in pairs:
            with self.subTest(f"{os.path.basename(a)} {os.path.basename(b)} .{ext}"):
                mine = os.path.join(self.tmp, f"lib.{ext}")
                for path in (mine, os.path.join(self.tmp, f"host.{ext}"), os.path.join(self.tmp, f"c.{ext}")):
                    if os.path.exists(path):
                        os.remove(path)
                ok = self.lib.ovimar_diff(a.encode(), b.encode(), mine.encode())
                message = None if ok else self.lib.ovimar_last_error().decode()
                status, _, err = self.host("diff", a, b, os.path.join(self.tmp, f"host.{ext}"))
                c_status, _, c_err = self.host("compare", a, b, "--allow-size-change", "--diff",
                                               os.path.join(self.tmp, f"c.{ext}"))
                if message is not None:
                    self.assertLibraryMessage(status, err, message)
                    self.assertLibraryMessage(c_status, c_err, message)
                    continue
                self.assertEqual(status, 0, err)
                with open(mine, "rb") as f:
                    want = f.read()
                for made in (f"host.{ext}", f"c.{ext}"):
                    with open(os.path.join(self.tmp, made), "rb") as f:
                        self.assertEqual(f.read(), want, made)


if __name__ == "__main__":
    HOST, LIB = sys.argv[1], sys.argv[2]
    SEEDS = sys.argv[3] if len(sys.argv) > 3 else None
    del sys.argv[1:4 if SEEDS else 3]
    unittest.main(verbosity=1)
