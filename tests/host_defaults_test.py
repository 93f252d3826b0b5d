#!/usr/bin/env python3
"""What compare and batch do without being asked: size changes, new and
missing items and empty trees fail, the similarity is the two-decimal figure
unless the exact one is needed, errors come as JSON under --json, and the
smaller faults of the command line stay mended.

Usage: host_defaults_test.py HOST
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from image_files import changed, pattern, png_bytes

HOST = None


class DefaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-defaults-test-")
        cls.files = {}
        base = pattern(64, 48)
        for name, px in {"base.png": base, "ten.png": changed(base, 10), "wide.png": pattern(96, 48),
                         "one.png": changed(base, 1)}.items():
            cls.files[name] = cls.write(name, px)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def write(cls, rel, px):
        path = os.path.join(cls.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png_bytes(len(px[0]), len(px), px))
        return path

    def f(self, name):
        return self.files.get(name, os.path.join(self.tmp, name))

    def run_host(self, *args, cwd=None):
        return subprocess.run([HOST, *args], capture_output=True, timeout=60, cwd=cwd)

    # ---- size changes ---------------------------------------------------------

    def test_size_change_fails_by_default(self):
        base, wide = self.f("base.png"), self.f("wide.png")
        cases = [
            ("by default, whatever the other gates say", ["--max-diff-ratio", "1"], 1, ["fail-on-size-change"]),
            ("--fail-on-size-change is the default spelled out", ["--max-diff-ratio", "1", "--fail-on-size-change"], 1,
             ["fail-on-size-change"]),
            ("--allow-size-change compares on the canvas", ["--max-diff-ratio", "1", "--allow-size-change"], 0, []),
        ]
        for name, extra, status, gates in cases:
            with self.subTest(name):
                r = self.run_host("compare", base, wide, "--json", *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                j = json.loads(r.stdout)
                self.assertEqual([g["gate"] for g in j["failures"]], gates)
                self.assertIn("warning: the images differ in size", r.stderr.decode())
                self.assertIn("resized to the first's size", r.stderr.decode())
        r = self.run_host("compare", base, wide, "--allow-size-change", "--fail-on-size-change")
        self.assertEqual(r.returncode, 2)
        self.assertIn("give --allow-size-change or --fail-on-size-change, not both", r.stderr.decode())

    # ---- batch: new, missing, empty ---------------------------------------------

    def make_trees(self, name, expected, actual):
        root = os.path.join(self.tmp, name)
        for side, files in (("expected", expected), ("actual", actual)):
            os.makedirs(os.path.join(root, side), exist_ok=True)
            for rel, src in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, side, rel)), exist_ok=True)
                shutil.copy(self.f(src), os.path.join(root, side, rel))
        return os.path.join(root, "expected"), os.path.join(root, "actual")

    def batch(self, exp, act, rep, *extra):
        r = subprocess.run([HOST, "batch", exp, act, "--report", rep, "--quiet", *extra], capture_output=True,
                           timeout=60)
        report = None
        if os.path.exists(os.path.join(rep, "report.json")):
            with open(os.path.join(rep, "report.json")) as f:
                report = json.load(f)
        return r, report

    def test_batch_defaults(self):
        exp, act = self.make_trees("suite", {"same.png": "base.png", "gone.png": "base.png", "size.png": "base.png"},
                                   {"same.png": "base.png", "fresh.png": "base.png", "size.png": "wide.png"})
        rep = os.path.join(self.tmp, "defaults-report")
        everything = ["--allow-new", "--allow-missing", "--allow-size-change", "--max-diff-ratio", "1"]
        cases = [
            # (name, options, status, {path: failed gates})
            ("by default new, missing and size changes fail", ["--max-diff-ratio", "1"], 1,
             {"fresh.png": ["fail-on-new"], "gone.png": ["fail-on-missing"], "size.png": ["fail-on-size-change"],
              "same.png": []}),
            ("the old switches are the defaults spelled out",
             ["--max-diff-ratio", "1", "--fail-on-new", "--fail-on-missing", "--fail-on-size-change"], 1,
             {"fresh.png": ["fail-on-new"], "gone.png": ["fail-on-missing"], "size.png": ["fail-on-size-change"],
              "same.png": []}),
            ("--allow-new", ["--max-diff-ratio", "1", "--allow-new"], 1,
             {"fresh.png": [], "gone.png": ["fail-on-missing"], "size.png": ["fail-on-size-change"], "same.png": []}),
            ("--allow-missing", ["--max-diff-ratio", "1", "--allow-missing"], 1,
             {"fresh.png": ["fail-on-new"], "gone.png": [], "size.png": ["fail-on-size-change"], "same.png": []}),
            ("everything allowed", everything, 0,
             {"fresh.png": [], "gone.png": [], "size.png": [], "same.png": []}),
        ]
        for name, extra, status, gates in cases:
            with self.subTest(name):
                r, report = self.batch(exp, act, rep, *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                got = {i["path"]: [f["gate"] for f in i["failures"]] for i in report["items"]}
                self.assertEqual(got, gates)
                self.assertIs(report["ok"], status == 0)
                err = r.stderr.decode()
                if gates["fresh.png"]:
                    self.assertIn("new fresh.png: --fail-on-new failed: the image has no expected counterpart "
                                  "(--update accepts it as the baseline; --allow-new passes new images)", err)
                if gates["gone.png"]:
                    self.assertIn("missing gone.png: --fail-on-missing failed: the expected image has no actual "
                                  "counterpart (--update --update-delete removes it from the baseline; "
                                  "--allow-missing passes missing images)", err)
                options = report["options"]
                self.assertEqual(options["allow_new"], "--allow-new" in extra)
                self.assertEqual(options["allow_missing"], "--allow-missing" in extra)
                self.assertEqual(options["allow_size_change"], "--allow-size-change" in extra)
                self.assertEqual(report["gates"]["fail_on_new"], "--allow-new" not in extra)
        for a, b in (("--allow-new", "--fail-on-new"), ("--allow-missing", "--fail-on-missing"),
                     ("--allow-size-change", "--fail-on-size-change")):
            r, _ = self.batch(exp, act, rep, a, b)
            self.assertEqual(r.returncode, 2)
            self.assertIn(f"give {a} or {b}, not both", r.stderr.decode())

    def test_empty_or_absent_actual_tree(self):
        exp, act = self.make_trees("empty", {"a.png": "base.png"}, {})
        with open(os.path.join(act, "notes.txt"), "w") as f:
            f.write("not an image\n")
        absent = os.path.join(self.tmp, "empty", "never-written")
        rep = os.path.join(self.tmp, "empty-report")
        # An earlier report stays when the run refuses to start.
        r, _ = self.batch(exp, exp, rep)
        self.assertEqual(r.returncode, 0, r.stderr)
        cases = [
            ("an actual tree without images", act, [], 2, "holds no images (--allow-empty lets a run go on"),
            ("an absent actual tree", absent, [], 2, "does not exist (--allow-empty treats a missing actual folder"),
            ("--allow-empty: the baseline is then missing, and that fails", act, ["--allow-empty"], 1, "missing a.png"),
            ("--allow-empty on an absent tree", absent, ["--allow-empty"], 1, "missing a.png"),
            ("--allow-empty --allow-missing passes", absent, ["--allow-empty", "--allow-missing"], 0, None),
            ("--allow-empty never lets --update-delete empty the baseline", absent,
             ["--allow-empty", "--update", "--update-delete"], 2, "--update-delete would remove every baseline"),
        ]
        for name, actual, extra, status, message in cases:
            with self.subTest(name):
                before = os.path.getmtime(os.path.join(rep, "report.json"))
                r, report = self.batch(exp, actual, rep, *extra)
                self.assertEqual(r.returncode, status, r.stderr)
                if message:
                    self.assertIn(message, r.stderr.decode())
                if status == 2:
                    self.assertEqual(os.path.getmtime(os.path.join(rep, "report.json")), before,
                                     "the earlier report is left alone")
                else:
                    self.assertIs(report["options"]["allow_empty"], True)
                    self.assertEqual([i["status"] for i in report["items"]], ["missing"])
        self.assertFalse(os.path.exists(absent), "an absent tree is not created")
        self.assertTrue(os.path.exists(os.path.join(exp, "a.png")), "the baseline is kept")

    # ---- the similarity figure ----------------------------------------------------

    def test_similarity_exact_only_when_needed(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        exact = self.run_host("similarity", base, ten).stdout.decode().strip()
        stats = json.loads(self.run_host("stats", base, ten).stdout)
        two = stats["similarity"]
        self.assertNotEqual(float(exact), two)
        exact_bits = struct.pack("f", float(exact))
        cases = [
            # (name, options, exact expected)
            ("no similarity gate: the two-decimal figure", [], False),
            ("--exact-similarity", ["--exact-similarity"], True),
            ("a limit far below the figure is decided by it", ["--min-similarity", "90"], False),
            ("a limit far above the figure is decided by it", ["--min-similarity", "99.99"], False),
            ("a limit equal to the figure needs the exact value", ["--min-similarity", repr(two)], True),
            ("a limit at the figure's lower rounding edge", ["--min-similarity", repr(two - 0.005)], True),
            ("a limit at the figure's upper rounding edge", ["--min-similarity", repr(two + 0.005)], True),
        ]
        for name, extra, want_exact in cases:
            with self.subTest(name):
                r = self.run_host("compare", base, ten, "--json", "--max-diff-pixels", "100", *extra)
                j = json.loads(r.stdout)
                if want_exact:
                    self.assertNotIn("similarity_exact", j)
                    self.assertEqual(struct.pack("f", j["similarity"]), exact_bits)
                else:
                    self.assertIs(j["similarity_exact"], False)
                    self.assertEqual(j["similarity"], two)
                limit = float(extra[1]) if extra[:1] == ["--min-similarity"] else None
                passed = limit is None or float(exact) >= struct.unpack("f", struct.pack("f", limit))[0]
                self.assertEqual(r.returncode, 0 if passed else 1, (r.stdout, r.stderr))
        out = self.run_host("compare", base, ten).stdout.decode()
        self.assertIn(", similarity %.2f, " % two, out)

        exp, act = self.make_trees("exactness", {"a.png": "base.png", "b.png": "base.png"},
                                   {"a.png": "ten.png", "b.png": "base.png"})
        rep = os.path.join(self.tmp, "exactness-report")
        for extra, flag in (([], False), (["--exact-similarity"], True)):
            with self.subTest(batch=extra):
                r, report = self.batch(exp, act, rep, *extra)
                self.assertEqual(r.returncode, 1)
                self.assertIs(report["options"]["exact_similarity"], flag)
                items = {i["path"]: i for i in report["items"]}
                if flag:
                    self.assertNotIn("similarity_exact", items["a.png"])
                    self.assertEqual(struct.pack("f", items["a.png"]["similarity"]), exact_bits)
                else:
                    self.assertIs(items["a.png"]["similarity_exact"], False)
                    self.assertEqual(items["a.png"]["similarity"], two)
                self.assertNotIn("similarity_exact", items["b.png"], "identical: exactly 100")
                self.assertEqual(items["b.png"]["similarity"], 100)

    # ---- errors as JSON -------------------------------------------------------------

    def test_errors_as_json(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        cases = [
            (["compare", base, ten, "--bogus", "--json"], "unknown option '--bogus' for compare"),
            (["compare", base, ten, "--json", "--max-diff-pixels", "x"], "--max-diff-pixels: 'x' is not a whole number"),
            (["compare", base, "--json"], "B is required"),
            (["compare", base, self.f("nothing.png"), "--json"], "cannot read '%s': No such file or directory"
             % self.f("nothing.png")),
            (["compare", base, ten, "--json", "--diff", self.f("out.webp")],
             "unsupported difference image extension .webp (use .png, .jpg, .jpeg or .bmp)"),
            (["compare", base, ten, "--json", "--mask", "0,0,0,0"], "--mask: '0,0,0,0' has a zero or negative size (WIDTH and HEIGHT must be 1 or more)"),
            (["--bogus", "--json"], "unknown option --bogus"),
            (["compar", "--json"], "unknown command 'compar'"),
            (["batch", self.tmp, self.tmp, "--report", self.f("r"), "--json"], "unknown option '--json' for batch"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                r = self.run_host(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout.count(b"\n"), 1, r.stdout)
                self.assertEqual(json.loads(r.stdout), {"status": "error", "error": message})
                self.assertTrue(r.stderr.decode().startswith("ovimar: " + message + "\n"), r.stderr)
        # Without --json standard output stays empty.
        r = self.run_host("compare", base, ten, "--bogus")
        self.assertEqual((r.returncode, r.stdout), (2, b""))

    # ---- the smaller faults -------------------------------------------------------------

    def test_smaller_faults(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        # --diff x.png writes exactly x.png, also over an existing one, and nothing beside it.
        folder = os.path.join(self.tmp, "diffs")
        os.makedirs(folder)
        for args in (["compare", base, ten, "--diff", "x.png"], ["compare", base, ten, "--diff", "x.png"],
                     ["diff", base, ten, "x.png"], ["compare", base, ten, "--diff=x.png", "--json"]):
            with self.subTest(" ".join(args[3:])):
                r = self.run_host(*args, cwd=folder)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertEqual(os.listdir(folder), ["x.png"])
        cases = [
            (["compare", base, ten, "--diff", os.path.join(folder, "out.webp")],
             "ovimar: unsupported difference image extension .webp (use .png, .jpg, .jpeg or .bmp)\n"),
            (["diff", base, ten, os.path.join(folder, "out.tga")],
             "ovimar: unsupported difference image extension .tga (use .png, .jpg, .jpeg or .bmp)\n"),
            (["compare", base, ten, "--diff", os.path.join(folder, "noext")],
             "ovimar: the difference image '%s' has no extension (use .png, .jpg, .jpeg or .bmp)\n"
             % os.path.join(folder, "noext")),
            (["compare", base, ten, "--diff", os.path.join(folder, "none", "d.png")],
             "ovimar: cannot write the difference image '%s': the folder '%s' does not exist\n"
             % (os.path.join(folder, "none", "d.png"), os.path.join(folder, "none"))),
            (["diff", base, ten, os.path.join(folder, "none", "d.png")],
             "ovimar: cannot write the difference image '%s': the folder '%s' does not exist\n"
             % (os.path.join(folder, "none", "d.png"), os.path.join(folder, "none"))),
            (["--bogus"], "ovimar: unknown option --bogus\n(see ovimar --help)\n"),
            (["--bogus=1", "compare"], "ovimar: unknown option --bogus\n(see ovimar --help)\n"),
        ]
        for args, err in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                r = self.run_host(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr.decode(), err)
        self.assertEqual(os.listdir(folder), ["x.png"], "nothing written on a refusal")
        # One differing pixel is one pixel.
        r = self.run_host("compare", base, self.f("one.png"))
        self.assertIn(" 1 of 3072 pixels differs ", r.stdout.decode())
        self.assertEqual(r.stderr.decode(), "ovimar: --max-diff-pixels 0 failed: 1 pixel differs\n")
        # merge-reports names its folders as a list.
        out = self.run_host("merge-reports", "--help").stdout.decode()
        self.assertIn("OUT_DIR REPORT_DIR...", out)
        self.assertNotIn("(2x)", out)

    def test_help_shows_the_defaults(self):
        for command, names in {
            "compare": ["--allow-size-change", "--fail-on-size-change", "--mask", "--exact-similarity"],
            "batch": ["--allow-size-change", "--allow-new", "--allow-missing", "--allow-empty", "--masks",
                      "--exact-similarity", "--fail-on-new", "--fail-on-missing"],
        }.items():
            out = self.run_host(command, "--help").stdout.decode()
            for name in names:
                self.assertIn(name, out, command)
            self.assertIn("(the default)", out)


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main(verbosity=2)
