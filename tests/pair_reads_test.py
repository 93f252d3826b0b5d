#!/usr/bin/env python3
"""How many times the host reads each image file: every file the library
opens for decoding is logged by a library preloaded into the host
(read_log.c). Each command, and each batch item, reads each of its files
once, whatever it is asked for.

Usage: pair_reads_test.py HOST READ_LOG_LIBRARY
"""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from image_files import changed, pattern, png_bytes

HOST = None
PRELOAD = None


class ReadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-reads-test-")
        base = pattern(40, 30)
        cls.images = {"base": base, "ten": changed(base, 10), "wide": pattern(60, 30)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def write(self, rel, name):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        px = self.images[name]
        with open(path, "wb") as f:
            f.write(png_bytes(len(px[0]), len(px), px))
        return path

    def reads(self, *args):
        """Runs the host; returns (result, {file: times read})."""
        log = os.path.join(self.tmp, "reads.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, LD_PRELOAD=PRELOAD, OVIMAR_READ_LOG=log)
        r = subprocess.run([HOST, *args], capture_output=True, timeout=60, env=env)
        counts = collections.Counter()
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    path = line.rstrip("\n").split(" ", 1)[1]
                    if path.endswith(".png"):  # not the report's own files
                        counts[path] += 1
        return r, dict(counts)

    def test_every_command_reads_each_file_once(self):
        base, ten = self.write("c/base.png", "base"), self.write("c/ten.png", "ten")
        same = self.write("c/same.png", "base")
        wide = self.write("c/wide.png", "wide")
        d = os.path.join(self.tmp, "c", "d.png")
        j = os.path.join(self.tmp, "c", "d.jpg")
        two = json.loads(subprocess.run([HOST, "stats", base, ten], capture_output=True).stdout)["similarity"]
        cases = [
            ("compare", [base, same]),
            ("compare", [base, ten, "--max-diff-pixels", "10"]),
            ("compare", [base, ten]),
            ("compare", [base, ten, "--diff", d]),
            ("compare", [base, ten, "--diff", j, "--perceptual"]),
            ("compare", [base, ten, "--mask", "0,0,5,5", "--diff", j]),
            ("compare", [base, ten, "--min-similarity", repr(two), "--min-perceptual", "10"]),
            ("compare", [base, ten, "--exact-similarity", "--threshold", "0.1", "--diff", d]),
            ("compare", [base, wide, "--allow-size-change=pad", "--diff", d, "--json"]),
            ("compare", [base, wide, "--allow-size-change", "--perceptual"]),
            ("stats", [base, ten, "--min-similarity", repr(two)]),
            ("similarity", [base, ten]),
            ("diff", [base, ten, d, "--max-diff-pixels", "0"]),
            ("perceptual", [base, wide]),
        ]
        for command, args in cases:
            with self.subTest(" ".join([command] + [os.path.basename(a) for a in args])):
                r, counts = self.reads(command, *args)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                files = [a for a in args if a in (base, ten, same, wide)]
                self.assertEqual(counts, {f: 1 for f in files})

    def test_every_batch_item_reads_each_file_once(self):
        root = os.path.join(self.tmp, "b")
        pairs = {"same.png": ("base", "base"), "changed.png": ("base", "ten"), "size.png": ("base", "wide")}
        for rel, (e, a) in pairs.items():
            self.write(f"b/expected/{rel}", e)
            self.write(f"b/actual/{rel}", a)
        self.write("b/actual/new.png", "ten")
        rep = os.path.join(self.tmp, "b-report")
        masks = os.path.join(self.tmp, "masks.json")
        with open(masks, "w") as f:
            json.dump({"version": 1, "masks": [{"glob": "*", "rects": [{"x": 0, "y": 0, "width": 40, "height": 30}]}]}, f)
        for extra in ([], ["--allow-size-change", "--max-diff-ratio", "1"], ["--exact-similarity", "--perceptual"],
                      ["--masks", masks], ["--threshold", "0.1", "--allow-size-change=pad"]):
            with self.subTest(extra=extra):
                r, counts = self.reads("batch", f"{root}/expected", f"{root}/actual", "--report", rep, "-j", "2",
                                       "--quiet", *extra)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                want = {os.path.join(root, side, rel): 1 for rel in pairs for side in ("expected", "actual")}
                want[os.path.join(root, "actual", "new.png")] = 1
                self.assertEqual(counts, want)


if __name__ == "__main__":
    HOST, PRELOAD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
