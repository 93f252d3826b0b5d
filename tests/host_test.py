#!/usr/bin/env python3
"""The command-line host, case by case: every gate passing and failing,
every exit status, rejected arguments, size changes, refusing to write over
an input, standard input, --json and --version.

Usage: host_test.py HOST VERSION
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from image_files import png_bytes

HOST = None
VERSION = None


def pattern(width, height, seed=0):
    return [[((x * 7 + seed) % 256, (y * 5 + seed * 3) % 256, (x * y + seed) % 256, 255) for x in range(width)]
            for y in range(height)]


def changed(pixels, count):
    """A copy with the first `count` pixels of the diagonal set to pure red."""
    out = [list(row) for row in pixels]
    for i in range(count):
        y, x = i % len(out), (i * 3) % len(out[0])
        out[y][x] = (255, 0, 0, 255) if out[y][x] != (255, 0, 0, 255) else (0, 0, 255, 255)
    return out


class HostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-host-test-")
        base = pattern(64, 48)
        cls.files = {}
        for name, (w, h, px) in {
            "base.png": (64, 48, base),
            "copy.png": (64, 48, base),
            "ten.png": (64, 48, changed(base, 10)),
            "other.png": (64, 48, pattern(64, 48, seed=91)),
            "wide.png": (96, 48, pattern(96, 48)),
            # Every pixel 3 levels brighter: the exact rule's smallest
            # difference, well inside a colour tolerance.
            "drift.png": (64, 48, [[(r + 3 if r < 128 else r - 3, g + 3 if g < 128 else g - 3,
                                     b + 3 if b < 128 else b - 3, a) for r, g, b, a in row] for row in base]),
        }.items():
            path = os.path.join(cls.tmp, name)
            with open(path, "wb") as f:
                f.write(png_bytes(w, h, px))
            cls.files[name] = path
        # Headers that declare 65535 x 65535 pixels (TGA) and 70000 x -70000
        # (a top-down BMP), with next to no data behind them.
        tga = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 65535, 65535, 32, 8) + b"\0" * 34
        bmp_info = struct.pack("<IiiHHIIiiII", 40, 70000, -70000, 1, 32, 0, 0, 0, 0, 0, 0)
        bmp = b"BM" + struct.pack("<IHHI", 14 + 40 + 16, 0, 0, 14 + 40) + bmp_info + b"\0" * 16
        for name, data in {"huge.tga": tga, "huge.bmp": bmp, "garbage.png": b"not an image at all"}.items():
            path = os.path.join(cls.tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def f(self, name):
        return self.files[name] if name in self.files else os.path.join(self.tmp, name)

    def run_host(self, *args, stdin=None, env=None):
        return subprocess.run([HOST, *args], input=stdin, capture_output=True, env=env, timeout=60)

    def check(self, args, status, out=None, err=None, stdin=None):
        r = self.run_host(*args, stdin=stdin)
        stdout, stderr = r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
        where = f"ovimar {' '.join(args)}\nstdout: {stdout}\nstderr: {stderr}"
        self.assertEqual(r.returncode, status, where)
        if out is not None:
            self.assertRegex(stdout, out, where)
        if err is not None:
            self.assertRegex(stderr, err, where)
        if status == 1:
            self.assertRegex(stderr, r"failed: ", "a failed gate is named on standard error\n" + where)
        if status == 2:
            self.assertRegex(stderr, r"^ovimar: ", where)
        return stdout, stderr

    def similarity_of(self, a, b):
        return self.check(["similarity", self.f(a), self.f(b)], 0)[0].strip()

    # ---- gates ----------------------------------------------------------

    def test_compare_gates(self):
        sim = self.similarity_of("base.png", "ten.png")
        above = repr(float(sim) + 0.001)
        cases = [
            # (name, args after A B, status, stderr pattern)
            ("identical passes the default gate", "base.png copy.png", [], 0, r"^$"),
            ("any differing pixel fails by default", "base.png ten.png", [], 1,
             r"--max-diff-pixels 0 failed: 10 pixels differ"),
            ("max-diff-pixels at the count", "base.png ten.png", ["--max-diff-pixels", "10"], 0, r"^$"),
            ("max-diff-pixels below the count", "base.png ten.png", ["--max-diff-pixels", "9"], 1,
             r"--max-diff-pixels 9 failed: 10 pixels differ"),
            ("max-diff-ratio above", "base.png ten.png", ["--max-diff-ratio", "0.004"], 0, r"^$"),
            ("max-diff-ratio below", "base.png ten.png", ["--max-diff-ratio=0.003"], 1,
             r"--max-diff-ratio 0.003 failed: the differing-pixel ratio is 0.00325520833"),
            ("min-similarity at the printed value", "base.png ten.png", ["--min-similarity", sim], 0, r"^$"),
            ("min-similarity above it", "base.png ten.png", ["--min-similarity", above, "--exact-similarity"], 1,
             r"--min-similarity [0-9.]+ failed: the similarity is " + re.escape(sim)),
            ("min-perceptual met", "base.png other.png", ["--min-perceptual", "0"], 0, r"^$"),
            ("min-perceptual missed", "base.png other.png", ["--min-perceptual", "100"], 1,
             r"--min-perceptual 100 failed: the perceptual similarity is [0-9.]+"),
            ("several gates fail together", "base.png ten.png", ["--max-diff-pixels", "0", "--min-similarity", "100"],
             1, r"(?s)--max-diff-pixels 0 failed.*--min-similarity 100 failed"),
            ("size change passes when allowed", "base.png wide.png", ["--min-similarity", "0", "--allow-size-change"], 0,
             r"warning: the images differ in size: '.*base\.png' is 64x48, '.*wide\.png' is 96x48"),
            ("size change fails with its gate", "base.png wide.png", ["--min-similarity", "0", "--fail-on-size-change"],
             1, r"--fail-on-size-change failed"),
            ("size gate passes on equal sizes", "base.png ten.png", ["--max-diff-pixels", "10", "--fail-on-size-change"],
             0, r"^$"),
        ]
        for name, pair, extra, status, err in cases:
            with self.subTest(name):
                a, b = pair.split()
                out, _ = self.check(["compare", self.f(a), self.f(b), *extra], status, err=err)
                self.assertRegex(out, r"^(PASS|FAIL) \d+ of \d+ pixels differ \(ratio [0-9.e-]+\), similarity [0-9.]+"
                                      r"(, perceptual [0-9.]+)?, \d+x\d+ vs \d+x\d+"
                                      r"(, \d+ regions?, (largest )?\d+x\d+ at \d+,\d+)?\n$")
                self.assertTrue(out.startswith("PASS" if status == 0 else "FAIL"))

    def test_older_subcommands_keep_their_output_and_gain_gates(self):
        base, ten, wide = self.f("base.png"), self.f("ten.png"), self.f("wide.png")
        sim = self.similarity_of("base.png", "ten.png")
        self.assertRegex(sim, r"^99\.\d+$")
        cases = [
            (["similarity", base, base], 0, r"^100\n$", r"^$"),
            (["similarity", base, ten, "--min-similarity", sim], 0, "^" + re.escape(sim) + "\n$", r"^$"),
            (["similarity", base, ten, "--min-similarity", "99.999"], 1, None, r"--min-similarity 99.999 failed"),
            (["similarity", base, wide, "--fail-on-size-change"], 1, None, r"differ in size.*\n.*--fail-on-size-change failed"),
            (["stats", base, ten], 0,
             r'^\{"identical":false,"similarity":99\.\d\d,"different_pixels":10,"total_pixels":3072\}\n$', r"^$"),
            (["stats", base, ten, "--max-diff-pixels", "9"], 1, r'"different_pixels":10', r"--max-diff-pixels 9 failed"),
            (["stats", base, ten, "--max-diff-ratio", "0.01", "--min-similarity", sim], 0, None, r"^$"),
            (["stats", base, ten, "--min-similarity", "99.999"], 1, None, r"--min-similarity 99.999 failed"),
            (["perceptual", base, base], 0, r"^100\n$", r"^$"),
            (["perceptual", base, other := self.f("other.png"), "--min-similarity", "100"], 1, r"^[0-9.]+\n$",
             r"--min-perceptual 100 failed"),
            (["perceptual", base, other, "--min-perceptual", "0"], 0, None, r"^$"),
            (["perceptual", base, wide], 0, None, r"warning: the images differ in size"),
            (["diff", base, ten, self.f("d1.png")], 0, r"^wrote .*d1\.png\n$", r"^$"),
            (["diff", base, ten, self.f("d2.png"), "--max-diff-pixels", "3"], 1, r"^wrote ", r"--max-diff-pixels 3 failed"),
        ]
        for args, status, out, err in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                self.check(args, status, out=out, err=err)
        self.assertTrue(os.path.getsize(self.f("d2.png")) > 0, "a failed gate still writes the image")

    # ---- the colour tolerance and padded sizes ---------------------------

    def test_threshold_passes_a_colour_drift(self):
        base, drift, ten = self.f("base.png"), self.f("drift.png"), self.f("ten.png")
        total = 64 * 48
        cases = [
            # (options, status, counted, antialiased)
            ([], 1, total, 0),
            (["--threshold", "0.1"], 0, 0, 0),
            (["--threshold", "0.1", "--antialiasing", "count"], 0, 0, 0),
            (["--threshold", "0"], 1, total, 0),
        ]
        for extra, status, counted, antialiased in cases:
            with self.subTest(extra=extra):
                out, _ = self.check(["compare", base, drift, "--json", *extra], status)
                j = json.loads(out)
                self.assertEqual((j["counted_pixels"], j["antialiased_pixels"]), (counted, antialiased))
                self.assertEqual(j["different_pixels"], total, "the library's exact figure stays")
                self.assertEqual(j["threshold"], float(extra[1]) if extra else None)
                self.assertEqual(j["antialiasing"], ("count" if "count" in extra else "ignore") if extra else None)
        # The line leads with what the gates counted.
        out, _ = self.check(["compare", base, ten, "--threshold", "0.1"], 1)
        self.assertRegex(out, r"^FAIL 10 of 3072 pixels differ at threshold 0\.1 \(ratio [0-9.]+\), "
                              r"\d+ pixels of anti-aliasing ignored, 10 by 3 levels or more, similarity ")
        # Under a threshold the difference image paints what counted.
        d = os.path.join(self.tmp, "drift-diff.png")
        self.check(["compare", base, drift, "--threshold", "0", "--diff", d], 1)
        self.check(["compare", d, self.f("base.png"), "--max-diff-ratio", "1"], 0)
        r = self.run_host("stats", d, d)
        self.assertEqual(r.returncode, 0)

        # batch: the same rule, recorded in report.json and junit.xml.
        exp = os.path.join(self.tmp, "tol-exp")
        act = os.path.join(self.tmp, "tol-act")
        for folder, name in ((exp, "base.png"), (act, "drift.png")):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(self.f(name), os.path.join(folder, "page.png"))
        rep = os.path.join(self.tmp, "tol-report")
        for extra, status in (([], 1), (["--threshold", "0.1"], 0)):
            with self.subTest(batch=extra):
                r = self.run_host("batch", exp, act, "--report", rep, "--quiet", *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                with open(os.path.join(rep, "report.json")) as fh:
                    report = json.load(fh)
                self.assertEqual(report["version"], 2)
                item = report["items"][0]
                self.assertEqual(item["counted_pixels"], total if not extra else 0)
                self.assertEqual(item["different_pixels"], total)
                self.assertEqual(report["options"]["threshold"], 0.1 if extra else None)
                self.assertEqual(report["options"]["antialiasing"], "ignore" if extra else None)
        with open(os.path.join(rep, "junit.xml")) as fh:
            junit = fh.read()
        self.assertIn('<property name="threshold" value="0.1"', junit)
        self.assertIn('<property name="antialiasing" value="ignore"', junit)

    def test_padded_size_change(self):
        base, wide = self.f("base.png"), self.f("wide.png")
        d = os.path.join(self.tmp, "padded-diff.png")
        out, _ = self.check(["compare", base, wide, "--json", "--allow-size-change=pad", "--diff", d,
                             "--max-diff-ratio", "1"], 0)
        j = json.loads(out)
        self.assertIsNone(j["similarity"])
        self.assertIs(j["padded"], True)
        self.assertEqual(j["total_pixels"], 96 * 48)
        # The 32 columns only the wide image has count, whatever they hold.
        self.assertGreaterEqual(j["counted_pixels"], 32 * 48)
        self.assertEqual(j["counted_pixels"], j["different_pixels"])
        with open(d, "rb") as fh:
            self.assertEqual(struct.unpack(">II", fh.read(24)[16:24]), (96, 48))
        # A bare --allow-size-change still resizes onto the first canvas.
        out, _ = self.check(["compare", base, wide, "--json", "--allow-size-change", "--max-diff-ratio", "1"], 0)
        self.assertEqual((json.loads(out)["total_pixels"], json.loads(out)["padded"]), (64 * 48, False))

    # ---- --json ---------------------------------------------------------

    def test_json(self):
        out, _ = self.check(["compare", self.f("base.png"), self.f("ten.png"), "--json", "--perceptual",
                             "--max-diff-pixels", "4", "--max-diff-ratio", "0.5", "--exact-similarity"], 1)
        self.assertEqual(out.count("\n"), 1, "one line")
        j = json.loads(out)
        self.assertEqual(list(j), ["status", "expected", "actual", "identical", "similarity", "different_pixels",
                                   "total_pixels", "diff_ratio", "threshold", "antialiasing", "counted_pixels",
                                   "antialiased_pixels", "padded", "perceptual", "expected_size", "actual_size",
                                   "size_changed", "failures", "bounding_box", "regions", "regions_total",
                                   "diff_image", "path_escaped"])
        self.assertEqual(j["status"], "failed")
        self.assertEqual(j["expected"], self.f("base.png"))
        self.assertIs(j["identical"], False)
        self.assertEqual(j["different_pixels"], 10)
        self.assertEqual(j["total_pixels"], 3072)
        self.assertEqual(j["diff_ratio"], 10 / 3072)
        sim = self.similarity_of("base.png", "ten.png")
        self.assertEqual(struct.pack("f", j["similarity"]), struct.pack("f", float(sim)), "the exact float")
        self.assertIsInstance(j["perceptual"], float)
        self.assertEqual(j["expected_size"], [64, 48])
        self.assertIs(j["size_changed"], False)
        self.assertEqual(j["failures"], [{"gate": "max-diff-pixels", "limit": 4, "value": 10}])
        self.assertIsNone(j["diff_image"])
        self.assertIs(j["path_escaped"], False)

        out, err = self.check(["compare", self.f("base.png"), self.f("wide.png"), "--json", "--fail-on-size-change",
                               "--min-similarity", "0", "--diff", self.f("j.png")], 1)
        j = json.loads(out)
        self.assertEqual((j["expected_size"], j["actual_size"], j["size_changed"]), ([64, 48], [96, 48], True))
        self.assertIsNone(j["perceptual"])
        self.assertEqual(j["failures"], [{"gate": "fail-on-size-change", "limit": 1, "value": 1}])
        self.assertEqual(j["diff_image"], self.f("j.png"))
        self.assertIn("warning: the images differ in size", err)

        out, _ = self.check(["compare", self.f("base.png"), self.f("copy.png"), "--json"], 0)
        j = json.loads(out)
        self.assertEqual((j["status"], j["identical"], j["similarity"], j["failures"]), ("passed", True, 100, []))

        # A name that is not UTF-8 stays valid JSON, its bytes written %XX.
        odd = os.fsencode(self.tmp) + b"/100%-caf\xe9 \"<&>.png"
        shutil.copy(self.f("base.png"), odd)
        r = self.run_host("compare", os.fsencode(self.f("base.png")), odd, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertEqual(j["actual"], self.tmp + '/100%25-caf%E9 "<&>.png')
        self.assertIs(j["path_escaped"], True)

    # ---- the difference image -------------------------------------------

    def test_diff_option(self):
        base, ten, copy = self.f("base.png"), self.f("ten.png"), self.f("copy.png")
        cases = [
            ("written on a pass", [base, copy, "--diff"], [], 0, True),
            ("written on a failure", [base, ten, "--diff"], [], 1, True),
            ("not written on a pass with --diff-on-failure", [base, copy, "--diff"], ["--diff-on-failure"], 0, False),
            ("written on a failure with --diff-on-failure", [base, ten, "--diff"], ["--diff-on-failure"], 1, True),
        ]
        for i, (name, args, extra, status, written) in enumerate(cases):
            with self.subTest(name):
                out = self.f(f"opt{i}.png")
                stdout, _ = self.check(["compare", *args, out, *extra], status)
                self.assertEqual(os.path.exists(out), written)
                self.assertEqual(out in stdout, written)
                if written:
                    with open(out, "rb") as fh:
                        self.assertEqual(fh.read(8), b"\x89PNG\r\n\x1a\n")

    def test_composite_option(self):
        """--composite: the first image, the difference image and the second
        image on one canvas, in a row or a column, read back pixel by pixel."""
        def read_bmp(path):
            with open(path, "rb") as fh:
                data = fh.read()
            offset, = struct.unpack("<I", data[10:14])
            width, height, _, bits = struct.unpack("<iiHH", data[18:30])
            self.assertEqual(bits, 32)
            rows = [[tuple(data[offset + (y * width + x) * 4 + k] for k in (2, 1, 0, 3)) for x in range(width)]
                    for y in range(abs(height))]
            return rows[::-1] if height > 0 else rows

        base, ten, copy = self.f("base.png"), self.f("ten.png"), self.f("copy.png")
        for name, (a, b, layout, status) in {
            "side by side": (base, ten, [], 1),
            "stacked": (base, ten, ["--composite-layout", "vertical"], 1),
            "one file twice (decoded once)": (base, copy, [], 0),
        }.items():
            with self.subTest(name):
                composite, diff = self.f("composite.bmp"), self.f("composite-diff.bmp")
                out, _ = self.check(["compare", a, b, "--json", "--diff", diff, "--composite", composite, *layout], status)
                self.assertEqual(json.loads(out)["composite_image"], composite)
                # The inputs are PNGs whose pixels the test made; the middle
                # panel is the difference image --diff wrote.
                panels = [pattern(64, 48), read_bmp(diff), pattern(64, 48) if b != ten else changed(pattern(64, 48), 10)]
                got = read_bmp(composite)
                vertical = bool(layout)
                self.assertEqual((len(got[0]), len(got)), (64, 144) if vertical else (192, 48))
                for i, panel in enumerate(panels):
                    part = got[48 * i:48 * (i + 1)] if vertical else [row[64 * i:64 * (i + 1)] for row in got]
                    self.assertEqual(part, [[tuple(p) for p in row] for row in panel], f"panel {i}")
        # A padded canvas: three canvases of the larger size.
        composite = self.f("composite-padded.png")
        self.check(["compare", base, self.f("wide.png"), "--allow-size-change=pad", "--max-diff-ratio", "1",
                    "--composite", composite], 0)
        with open(composite, "rb") as fh:
            self.assertEqual(struct.unpack(">II", fh.read(24)[16:24]), (3 * 96, 48))
        # Only on a failure with --diff-on-failure; and no composite_image
        # without --composite, so that compare's JSON stays as it was.
        composite = self.f("composite-unwritten.png")
        out, _ = self.check(["compare", base, copy, "--json", "--composite", composite, "--diff-on-failure"], 0)
        self.assertIsNone(json.loads(out)["composite_image"])
        self.assertFalse(os.path.exists(composite))
        out, _ = self.check(["compare", base, ten, "--json", "--max-diff-pixels", "10"], 0)
        self.assertNotIn("composite_image", json.loads(out))
        self.check(["compare", base, ten, "--composite-layout", "vertical"], 2, err=r"--composite-layout needs --composite OUT")
        self.check(["compare", base, ten, "--composite-layout", "diagonal", "--composite", composite], 2)
        self.check(["compare", base, ten, "--diff", composite, "--composite", composite], 2,
                   err=r"--composite and --diff name the same file")
        self.check(["compare", base, ten, "--composite", base], 2)

    def test_refuses_to_write_over_an_input(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        link = self.f("link-to-base.png")
        hard = self.f("hard-link-to-ten.png")
        if not os.path.lexists(link):
            os.symlink(base, link)
        if not os.path.exists(hard):
            os.link(ten, hard)
        rel_dir, rel_name = os.path.split(base)
        with open(base, "rb") as fh:
            before = fh.read()
        cases = [
            ("diff onto A", ["diff", base, ten, base]),
            ("diff onto B", ["diff", base, ten, ten]),
            ("through a symbolic link", ["diff", base, ten, link]),
            ("through a hard link", ["diff", base, ten, hard]),
            ("a ./ spelling", ["diff", base, ten, os.path.join(rel_dir, ".", rel_name)]),
            ("a ../ spelling", ["diff", base, ten, os.path.join(rel_dir, "..", os.path.basename(rel_dir), rel_name)]),
            ("compare --diff onto A", ["compare", base, ten, "--diff", base]),
            ("compare --diff-on-failure onto B", ["compare", base, ten, "--diff", "./" + os.path.relpath(ten), "--diff-on-failure"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                self.check(args, 2, out=r"^$", err=r"refusing to write the difference image to '.*': it is the input")
                with open(base, "rb") as fh:
                    self.assertEqual(fh.read(), before)
                self.assertEqual(os.path.getsize(ten), os.path.getsize(hard))
        # The same path before the file exists: a missing input named as the output.
        missing = self.f("never-there.png")
        self.check(["diff", missing, ten, missing], 2, err=r"cannot read")
        self.assertFalse(os.path.exists(missing))

    # ---- inputs -----------------------------------------------------------

    def test_standard_input(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        with open(ten, "rb") as fh:
            data = fh.read()
        spool = tempfile.mkdtemp(dir=self.tmp)
        env = dict(os.environ, TMPDIR=spool)
        for args, status, pattern in [
            (["compare", base, "-", "--max-diff-pixels", "10"], 0, r"^PASS 10 of 3072"),
            (["compare", "-", base, "--json"], 1, r'"expected":"-"'),
            (["similarity", "-", base], 0, r"^99\."),
            (["stats", base, "-"], 0, r'"different_pixels":10'),
        ]:
            with self.subTest(" ".join(args)):
                r = subprocess.run([HOST, *args], input=data, capture_output=True, env=env, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stdout.decode(), pattern)
        r = subprocess.run([HOST, "compare", "-", base], input=b"garbage", capture_output=True, env=env, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.decode(), "ovimar: Failed to load '-': Image not of any known type, or corrupt\n")
        self.assertEqual(os.listdir(spool), [], "the spooled copies are removed")
        self.check(["compare", "-", "-"], 2, err=r"standard input \(-\) can stand for one of the images only", stdin=b"")

    def test_max_pixels(self):
        base = self.f("base.png")
        cases = [
            ("a TGA header", ["compare", self.f("huge.tga"), base, "--max-pixels", "1000000"], 2,
             r"refusing '.*huge\.tga': it declares 65535x65535 = 4294836225 pixels, more than --max-pixels 1000000"),
            ("a top-down BMP counts its height as a magnitude", ["similarity", base, self.f("huge.bmp"), "--max-pixels", "4000000000"], 2,
             r"declares 70000x70000 = 4900000000 pixels"),
            ("at the limit", ["compare", base, base, "--max-pixels", "3072"], 0, r"^$"),
            ("one above the limit", ["compare", base, base, "--max-pixels", "3071"], 2, r"declares 64x48 = 3072 pixels"),
            ("an unreadable header is refused", ["stats", self.f("garbage.png"), base, "--max-pixels", "10"], 2,
             r"its size cannot be read from its header"),
            ("without the option the library reports", ["stats", self.f("garbage.png"), base], 2,
             r"^ovimar: Failed to load '.*garbage\.png': Image not of any known type, or corrupt\n$"),
        ]
        for name, args, status, err in cases:
            with self.subTest(name):
                self.check(args, status, err=err)

    def test_input_errors_are_told_apart(self):
        base = self.f("base.png")
        self.check(["compare", base, self.f("missing.png")], 2, err=r"^ovimar: cannot read '.*missing\.png': No such file or directory\n$")
        self.check(["compare", self.tmp, base], 2, err=r"^ovimar: cannot read '.*': it is a directory\n$")
        locked = self.f("locked.png")
        shutil.copy(base, locked)
        os.chmod(locked, 0)
        try:
            cmd = [HOST, "compare", locked, base]
            if os.geteuid() == 0:
                # root reads anything: run the host as nobody, when setpriv is there.
                setpriv = shutil.which("setpriv")
                if not setpriv:
                    self.skipTest("running as root without setpriv: the permission case is skipped")
                os.chmod(self.tmp, 0o755)
                as_nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
                # A build tree below a private folder (root's home) is out of nobody's reach.
                probe = subprocess.run([*as_nobody, HOST, "--version"], capture_output=True, timeout=60)
                if probe.returncode != 0:
                    self.skipTest("the host cannot run as nobody from this build tree: the permission case is skipped")
                cmd = [*as_nobody, *cmd]
            r = subprocess.run(cmd, capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(r.stderr.decode(), f"ovimar: cannot read '{locked}': Permission denied\n")
        finally:
            os.chmod(locked, 0o644)

    # ---- arguments ----------------------------------------------------------

    def test_rejected_arguments(self):
        a, b = self.f("base.png"), self.f("ten.png")
        cases = [
            (["similarity", a, b, "--threshold", "0.1"], r"unknown option '--threshold' for similarity"),
            (["compare", a, b, "--threshold", "1.5"], r"--threshold: '1.5' is out of range"),
            (["compare", a, b, "--threshold", "x"], r"--threshold: 'x' is not a number"),
            (["compare", a, b, "--antialiasing", "count"], r"--antialiasing needs --threshold T"),
            (["compare", a, b, "--threshold", "0.1", "--antialiasing", "maybe"],
             r"--antialiasing: 'maybe' is not ignore or count"),
            (["compare", a, b, "--allow-size-change=stretch"], r"--allow-size-change: 'stretch' is not resize or pad"),
            (["compare", a, b, "--allow-size-change=pad", "--min-similarity", "50"],
             r"--min-similarity cannot be combined with --allow-size-change=pad"),
            (["batch", a, b, "--report", os.path.join(self.tmp, "never"), "--antialiasing", "ignore"],
             r"--antialiasing needs --threshold T"),
            (["compare", a, b, "--min-similarity=nan"], r"--min-similarity: 'nan' is not a number"),
            (["compare", a, b, "--min-similarity", "inf"], r"--min-similarity: 'inf' is not a number"),
            (["compare", a, b, "--min-similarity", "101"], r"--min-similarity: '101' is out of range"),
            (["compare", a, b, "--min-similarity", "-5"], r"--min-similarity: '-5' is out of range"),
            (["compare", a, b, "--min-similarity", "1e400"], r"--min-similarity: '1e400' is out of range"),
            (["compare", a, b, "--min-similarity", ""], r"--min-similarity: '' is not a number"),
            (["compare", a, b, "--min-similarity", " 5"], r"--min-similarity: ' 5' is not a number"),
            (["compare", a, b, "--min-similarity", "0x10"], r"--min-similarity: '0x10' is not a number"),
            (["compare", a, b, "--min-perceptual", "100.5"], r"--min-perceptual: '100.5' is out of range"),
            (["compare", a, b, "--max-diff-ratio", "1.5"], r"--max-diff-ratio: '1.5' is out of range"),
            (["compare", a, b, "--max-diff-ratio", "-0.1"], r"--max-diff-ratio: '-0.1' is out of range"),
            (["compare", a, b, "--max-diff-pixels", "-1"], r"--max-diff-pixels: '-1' is not a whole number"),
            (["compare", a, b, "--max-diff-pixels", "1.5"], r"--max-diff-pixels: '1.5' is not a whole number"),
            (["compare", a, b, "--max-diff-pixels", "99999999999999999999"], r"--max-diff-pixels: '99999999999999999999' is out of range"),
            # (0 is no limit: see host_hardening_test.py)
            (["compare", a, b, "--max-pixels", "-1"], r"--max-pixels: '-1' is not a whole number"),
            (["compare", a, b, "--min-similarity"], r"--min-similarity"),
            (["compare", a, b, "--diff-on-failure"], r"--diff-on-failure needs --diff OUT"),
            (["compare", a, b, "--diff", "-"], r"cannot be written to standard output"),
            (["compare", a], r"B is required"),
            (["compare", a, b, "c.png"], r"c\.png"),
            (["diff", a, b], r"OUT is required"),
            (["perceptual", a, b, "--min-similarity", "5", "--min-perceptual", "5"], r"not both"),
            (["perceptual", a, b, "--min-similarity", "nan"], r"--min-similarity: 'nan' is not a number"),
            (["stats", a, b, "--min-perceptual", "5"], r"unknown option '--min-perceptual' for stats"),
            (["compar", a, b], r"unknown command 'compar'"),
            ([], r"no command given"),
        ]
        for args, err in cases:
            with self.subTest(" ".join(os.path.basename(x) for x in args)):
                self.check(args, 2, out=r"^$", err=err)

    def test_version_and_help(self):
        self.check(["--version"], 0, out="^ovimar " + re.escape(VERSION) + "\n$")
        out, _ = self.check(["--help"], 0)
        for name in ["compare", "similarity", "stats", "diff", "perceptual", "batch", "merge-reports", "Exit status"]:
            self.assertIn(name, out)
        options = {
            "compare": ["--max-diff-pixels", "--max-diff-ratio", "--min-similarity", "--min-perceptual",
                        "--fail-on-size-change", "--max-pixels", "--json", "--perceptual", "--diff",
                        "--diff-on-failure", "Exit status"],
            "stats": ["--max-diff-pixels", "--max-diff-ratio", "--min-similarity", "--fail-on-size-change"],
            "diff": ["OUT", "--max-pixels"],
            "perceptual": ["--min-perceptual", "--min-similarity"],
            "batch": ["EXPECTED_DIR", "ACTUAL_DIR", "--report", "--max-diff-pixels", "--max-diff-ratio",
                      "--min-similarity", "--min-perceptual", "--fail-on-size-change", "--fail-on-new",
                      "--fail-on-missing", "--perceptual", "--max-pixels", "--jobs", "--shard", "--quiet",
                      "--timeout", "--update", "--update-delete", ".png", ".jpeg", "Exit status"],
            "merge-reports": ["OUT_DIR", "REPORT_DIR", "Exit status"],
        }
        for command, names in options.items():
            out, _ = self.check([command, "--help"], 0)
            for name in names:
                self.assertIn(name, out, command)


if __name__ == "__main__":
    HOST, VERSION = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
