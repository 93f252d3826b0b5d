#!/usr/bin/env python3
"""How many times the host has the library decode a pair: each comparing
call is logged by a library preloaded into the host (call_log.c), for
compare and batch, pair by pair.

Usage: pair_calls_test.py HOST CALL_LOG_LIBRARY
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


class CallsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-calls-test-")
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

    def calls(self, *args):
        """Runs the host; returns (status, {actual path: [calls in order]})."""
        log = os.path.join(self.tmp, "calls.log")
        if os.path.exists(log):
            os.remove(log)
        env = dict(os.environ, LD_PRELOAD=PRELOAD, OVIMAR_CALL_LOG=log)
        r = subprocess.run([HOST, *args], capture_output=True, timeout=60, env=env)
        per_pair = collections.defaultdict(list)
        if os.path.exists(log):
            with open(log) as f:
                for line in f:
                    what, _, b = line.split()
                    per_pair[b].append(what)
        return r, dict(per_pair)

    def test_compare(self):
        base, ten = self.write("c/base.png", "base"), self.write("c/ten.png", "ten")
        same = self.write("c/same.png", "base")
        wide = self.write("c/wide.png", "wide")
        d = os.path.join(self.tmp, "c", "d.png")
        j = os.path.join(self.tmp, "c", "d.jpg")
        cases = [
            ("an identical pair: one call", [base, same], ["stats"]),
            ("a passing changed pair", [base, ten, "--max-diff-pixels", "10"], ["stats"]),
            ("a failed pair: the statistics and the difference image for its regions", [base, ten], ["stats", "diff"]),
            ("a failed pair with a PNG --diff: that image is read", [base, ten, "--diff", d], ["stats", "diff"]),
            ("a JPEG --diff needs its own PNG for the regions", [base, ten, "--diff", j], ["stats", "diff", "diff"]),
            ("a masked pair: its difference image decides", [base, ten, "--mask", "0,0,5,5"], ["stats", "diff"]),
            ("a masked pair with a PNG --diff", [base, ten, "--mask", "0,0,5,5", "--diff", d], ["stats", "diff"]),
            ("a similarity gate the figure decides", [base, ten, "--min-similarity", "50"], ["stats"]),
            ("a similarity gate within the figure's rounding", [base, ten, "--min-similarity", "__two__"],
             ["stats", "similarity"]),
            ("--exact-similarity", [base, ten, "--exact-similarity", "--max-diff-pixels", "10"],
             ["stats", "similarity"]),
            ("a size change", [base, wide], ["stats", "diff"]),
        ]
        two = json.loads(subprocess.run([HOST, "stats", base, ten], capture_output=True).stdout)["similarity"]
        for name, args, want in cases:
            with self.subTest(name):
                args = [repr(two) if a == "__two__" else a for a in args]
                r, calls = self.calls("compare", *args)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertEqual(list(calls.values()), [want])

    def test_batch(self):
        root = os.path.join(self.tmp, "b")
        pairs = {"same.png": ("base", "base"), "changed.png": ("base", "ten"), "size.png": ("base", "wide")}
        for rel, (e, a) in pairs.items():
            self.write(f"b/expected/{rel}", e)
            self.write(f"b/actual/{rel}", a)
        rep = os.path.join(self.tmp, "b-report")
        masks = os.path.join(self.tmp, "masks.json")
        with open(masks, "w") as f:
            json.dump({"version": 1, "masks": [{"glob": "*", "rects": [{"x": 0, "y": 0, "width": 40, "height": 30}]}]}, f)
        cases = [
            ("the default gate", [], {"same.png": ["stats"], "changed.png": ["stats", "diff"],
                                      "size.png": ["stats", "diff"]}),
            ("a passing changed pair costs one call", ["--allow-size-change", "--max-diff-ratio", "1"],
             {"same.png": ["stats"], "changed.png": ["stats"], "size.png": ["stats"]}),
            ("--exact-similarity", ["--exact-similarity"],
             {"same.png": ["stats"], "changed.png": ["stats", "similarity", "diff"],
              "size.png": ["stats", "similarity", "diff"]}),
            ("masks: the difference image is written once", ["--masks", masks],
             {"same.png": ["stats"], "changed.png": ["stats", "diff"], "size.png": ["stats", "diff"]}),
        ]
        for name, extra, want in cases:
            with self.subTest(name):
                r, calls = self.calls("batch", f"{root}/expected", f"{root}/actual", "--report", rep, "-j", "2",
                                      "--quiet", *extra)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertEqual({os.path.basename(k): v for k, v in calls.items()}, want)


if __name__ == "__main__":
    HOST, PRELOAD = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
