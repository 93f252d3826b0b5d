#!/usr/bin/env python3
"""ovimar batch and merge-reports on a suite the test writes: passes, each
gate failing, new, missing, undecodable and differently sized items, and
awkward file names. Checked through report.json (json), junit.xml
(xml.etree), the images in the report folder and the exit status; at -j 1
and -j 4, as two merged shards, with --update, and interrupted.

Usage: batch_test.py HOST
"""
import filecmp
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from image_files import bmp_bytes, png_bytes

HOST = None


def pattern(width, height, seed=0):
    return [[((x * 7 + seed) % 200 + 20, (y * 5 + seed * 3) % 200 + 20, (x * y + seed) % 200 + 20, 255)
             for x in range(width)] for y in range(height)]


def with_changes(pixels, count):
    out = [list(row) for row in pixels]
    for i in range(count):
        y, x = (i * 7) % len(out), (i * 11) % len(out[0])
        out[y][x] = (255, 0, 0, 255) if out[y][x][0] < 128 else (0, 0, 255, 255)
    return out


def shifted(pixels, delta):
    return [[tuple(max(0, min(255, c + delta)) for c in p) for p in row] for row in pixels]


def differing(a, b):
    return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if max(abs(x - y) for x, y in zip(pa, pb)) > 2)


def similarity(a, b):
    total = sum(sum(abs(x - y) for x, y in zip(pa, pb)) / 1020.0 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb))
    return (1.0 - total / (len(a) * len(a[0]))) * 100.0


GATES = ["--max-diff-pixels", "5", "--max-diff-ratio", "0.01", "--min-similarity", "99",
         "--fail-on-size-change", "--fail-on-new", "--fail-on-missing", "--perceptual"]


def write_suite(root, reverse=False):
    """Writes root/expected and root/actual; returns {path: (status, [gates], pixels or None)}."""
    base = pattern(64, 48)
    small = pattern(16, 16, seed=5)
    tiny = pattern(8, 8, seed=9)
    sim_drop = [list(row) for row in shifted(small, -2)]
    sim_drop[3][3] = (255, 255, 255, 253) if small[3][3][0] < 128 else (0, 0, 0, 253)
    ratio_one = [list(row) for row in tiny]
    ratio_one[2][2] = tuple(min(255, c + 40) if i == 0 else c for i, c in enumerate(tiny[2][2]))
    png = lambda px: png_bytes(len(px[0]), len(px), px)
    items = {}  # path -> (expected bytes or None, actual bytes or None, status, gates, (a, b) pixels)

    def pair(path, a, b, status, gates, writer=png):
        items[path] = (writer(a), writer(b), status, gates, (a, b))

    pair("identical.png", base, base, "passed", [])
    pair("few/three-pixels.png", base, with_changes(base, 3), "passed", [])
    pair("few/below-threshold.png", base, shifted(base, 2), "passed", [])
    pair("gates/pixels.png", base, with_changes(base, 6), "failed", ["max-diff-pixels"])
    pair("gates/ratio.png", tiny, ratio_one, "failed", ["max-diff-ratio"])
    pair("gates/similarity.png", small, sim_drop, "failed", ["min-similarity"])
        # Resized onto the canvas, nearly every pixel differs too.
    items["gates/size.png"] = (png(base), png(pattern(96, 48)), "failed",
                               ["fail-on-size-change", "max-diff-pixels", "max-diff-ratio", "min-similarity"], None)
    pair("formats/same.bmp", base, base, "passed", [], writer=lambda px: bmp_bytes(len(px[0]), len(px), px))
    pair("formats/UPPER.PNG", base, base, "passed", [])
    items["new-only.png"] = (None, png(base), "new", ["fail-on-new"], None)
    items["gone/deleted.png"] = (png(base), None, "missing", ["fail-on-missing"], None)
    items["broken/garbage.png"] = (b"not an image", b"not an image", "error", [], None)
    items["broken/truncated.png"] = (png(base), png(base)[:60], "error", [], None)
    awkward = ['quote"s.png', "lt<gt>.png", "amp&amp.png", "space name.png", "pct%41.png",
               "\u00fcn\u00efc\u00f8d\u00e9.png", "sub dir/'single'.png"]
    for name in awkward:
        pair("names/" + name, base, base, "passed", [])
    pair("names/changed <&\">.png", base, with_changes(base, 9), "failed", ["max-diff-pixels"])
    items[b"names/latin1-\xe9.png"] = (png(base), png(with_changes(base, 7)), "failed", ["max-diff-pixels"],
                                       (base, with_changes(base, 7)))
    for i in range(20):
        pair(f"pages/page-{i:02d}.png", pattern(32, 24, seed=i), pattern(32, 24, seed=i), "passed", [])
    pair("pages/page-changed.png", pattern(32, 24, seed=40), with_changes(pattern(32, 24, seed=40), 12), "failed",
         ["max-diff-pixels", "max-diff-ratio"])

    order = sorted(items, key=lambda p: p if isinstance(p, bytes) else p.encode(), reverse=reverse)
    for side in ("expected", "actual"):
        os.makedirs(os.path.join(root, side), exist_ok=True)
    for path in order:
        exp, act, *_ = items[path]
        raw = path if isinstance(path, bytes) else path.encode()
        for side, data in (("expected", exp), ("actual", act)):
            if data is None:
                continue
            full = os.fsencode(root) + b"/" + side.encode() + b"/" + raw
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
    with open(os.path.join(root, "actual", "notes.txt"), "w") as f:
        f.write("not an image: not compared\n")
    return items


def escaped(path):
    """The report's form of a raw path: bytes outside UTF-8 as %XX, then '%' as %25."""
    if isinstance(path, str):
        return path
    text = path.decode("utf-8", errors="surrogateescape")
    if any(0xDC80 <= ord(ch) <= 0xDCFF for ch in text):
        text = text.replace("%", "%25")
    return "".join("%%%02X" % (ord(ch) - 0xDC00) if 0xDC80 <= ord(ch) <= 0xDCFF else ch for ch in text)


class BatchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-batch-test-")
        cls.suite = os.path.join(cls.tmp, "suite")
        cls.items = write_suite(cls.suite)
        cls.expected = os.path.join(cls.suite, "expected")
        cls.actual = os.path.join(cls.suite, "actual")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def batch(self, report, *extra, expected=None, actual=None):
        return subprocess.run([HOST, "batch", expected or self.expected, actual or self.actual, "--report", report,
                               *extra], capture_output=True, timeout=120)

    def report_dir(self, name):
        return os.path.join(self.tmp, name)

    def load(self, report):
        with open(os.path.join(report, "report.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    @staticmethod
    def without_timings(path, folder):
        """A report file's bytes with each item's time and the report folder in
        junit.xml's attachment lines taken out."""
        with open(path, "rb") as f:
            data = f.read()
        data = re.sub(rb'"time": ?[-+.eE0-9]+', b'"time": 0', data)
        data = re.sub(rb'time="[.0-9]+"', b'time="0"', data)
        return data.replace(b"[[ATTACHMENT|" + os.fsencode(folder) + b"/", b"[[ATTACHMENT|")

    def assert_same_tree(self, a, b, top=None):
        """The same files with the same bytes, apart from the timings in the report files."""
        top = top or (a, b)
        cmp = filecmp.dircmp(a, b)
        self.assertEqual((cmp.left_only, cmp.right_only), ([], []), f"{a} vs {b}")
        reports = [n for n in cmp.common_files if (a, b) == top and n in ("report.json", "junit.xml", "index.html")]
        _, mismatch, errors = filecmp.cmpfiles(a, b, [n for n in cmp.common_files if n not in reports], shallow=False)
        self.assertEqual((mismatch, errors), ([], []), f"{a} vs {b}")
        for name in reports:
            self.assertEqual(self.without_timings(os.path.join(a, name), a),
                             self.without_timings(os.path.join(b, name), b), f"{a} vs {b}: {name}")
        for sub in cmp.common_dirs:
            self.assert_same_tree(os.path.join(a, sub), os.path.join(b, sub), top)

    def test_report_contents(self):
        rep = self.report_dir("full")
        r = self.batch(rep, *GATES, "-j", "3")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = self.load(rep)
        self.assertEqual(report["format"], "ovimar-batch-report")
        self.assertEqual(report["gates"], {"max_diff_pixels": 5, "max_diff_ratio": 0.01, "min_similarity": 99,
                                           "fail_on_size_change": True, "fail_on_new": True,
                                           "fail_on_missing": True, "min_perceptual": None})
        by_path = {item["path"]: item for item in report["items"]}
        self.assertEqual(sorted(by_path), sorted(escaped(p) for p in self.items))
        self.assertEqual([i["path"] for i in report["items"]],
                         sorted((i["path"] for i in report["items"]), key=lambda p: p.encode()))
        counts = {}
        for path, (_, _, status, gates, pixels) in self.items.items():
            item = by_path[escaped(path)]
            counts[status] = counts.get(status, 0) + 1
            with self.subTest(path=path):
                self.assertEqual(item["status"], status)
                self.assertEqual(sorted(f["gate"] for f in item["failures"]), sorted(gates))
                self.assertEqual(item["path_escaped"], isinstance(path, bytes))
                if pixels:
                    a, b = pixels
                    self.assertEqual(item["different_pixels"], differing(a, b))
                    self.assertEqual(item["total_pixels"], len(a) * len(a[0]))
                    if item.get("similarity_exact", True):
                        self.assertAlmostEqual(item["similarity"], similarity(a, b), places=4)
                    else:  # the two-decimal figure of the library's statistics
                        self.assertLessEqual(abs(item["similarity"] - similarity(a, b)), 0.005 + 1e-4)
                        self.assertEqual(item["similarity"], round(item["similarity"], 2))
                    self.assertEqual(item["diff_ratio"], item["different_pixels"] / item["total_pixels"])
                    self.assertIsInstance(item["perceptual"], (int, float))
                    self.assertEqual(item["expected_size"], [len(a[0]), len(a)])
                if status == "error":
                    self.assertRegex(item["error"], r"^Failed to load '.*': ")
                    self.assertIsNone(item["similarity"])
                else:
                    self.assertIsNone(item["error"])
                if status in ("failed", "new", "missing"):
                    sides = {"failed": ("expected", "actual"), "new": ("actual",), "missing": ("expected",)}[status]
                    for side in ("expected", "actual"):
                        want = f"images/{side}/{escaped(path)}" if side in sides else None
                        self.assertEqual(item[f"{side}_image"], want)
                    raw = path if isinstance(path, bytes) else path.encode()
                    for side in sides:
                        copy = os.fsencode(rep) + b"/images/" + side.encode() + b"/" + raw
                        src = os.fsencode(self.suite) + b"/" + side.encode() + b"/" + raw
                        self.assertTrue(filecmp.cmp(copy, src, shallow=False))
                    if status == "failed":
                        self.assertEqual(item["diff_image"], f"images/diff/{escaped(path)}.png")
                        with open(os.fsencode(rep) + b"/images/diff/" + raw + b".png", "rb") as f:
                            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                else:
                    self.assertEqual((item["expected_image"], item["actual_image"], item["diff_image"]),
                                     (None, None, None))
        self.assertEqual(report["totals"], {"items": len(self.items), "passed": counts["passed"],
                                            "failed": counts["failed"], "new": 1, "missing": 1, "error": 2,
                                            "accepted": 0})
        self.assertIs(report["ok"], False)
        # Standard error names each failing item and its gates; stdout has the counts.
        err = r.stderr.decode("utf-8", errors="replace")
        self.assertIn("failed gates/ratio.png: --max-diff-ratio 0.01 failed", err)
        self.assertIn("new new-only.png: --fail-on-new failed", err)
        self.assertRegex(r.stdout.decode(), r"^%d items: %d passed, %d failed, 1 new, 1 missing, 2 error; report: .*index\.html\n$"
                         % (len(self.items), counts["passed"], counts["failed"]))

        # junit.xml: one test case per item; failures name their gates.
        tree = ET.parse(os.path.join(rep, "junit.xml"))
        cases = {c.get("file"): c for c in tree.iter("testcase")}
        self.assertEqual(sorted(cases), sorted(by_path))
        for path, item in by_path.items():
            case = cases[path]
            failure, error = case.find("failure"), case.find("error")
            if item["status"] == "error":
                self.assertIsNotNone(error, path)
            elif item["failures"]:
                self.assertIsNotNone(failure, path)
                for f in item["failures"]:
                    self.assertIn(f["gate"], failure.get("message", "") + (failure.text or ""), path)
            else:
                self.assertIsNone(failure, path)
                self.assertIsNone(error, path)

        # index.html carries the same record (without the indentation), with
        # no '<' that could end its script element.
        with open(os.path.join(rep, "index.html"), encoding="utf-8") as f:
            html = f.read()
        with open(os.path.join(rep, "report.json"), encoding="utf-8") as f:
            recorded = json.load(f)
        opening = '<script id="report-data" type="application/json">'
        start = html.index(opening) + len(opening)
        embedded = html[start:html.index("</script>", start)]
        self.assertNotIn("<", embedded)
        self.assertEqual(json.loads(embedded), recorded, "index.html holds report.json's record")

    def test_perceptual_gate(self):
        rep = self.report_dir("perceptual")
        r = self.batch(rep, "--min-perceptual", "100", "--quiet")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = self.load(rep)
        by_path = {i["path"]: i for i in report["items"]}
        self.assertEqual(by_path["identical.png"]["status"], "passed")
        self.assertEqual(by_path["identical.png"]["perceptual"], 100)
        self.assertIsNone(report["gates"]["max_diff_pixels"], "a measuring gate replaces the default")
        for item in report["items"]:
            if item["perceptual"] is not None and item["perceptual"] < 100:
                self.assertEqual([f["gate"] for f in item["failures"] if f["gate"] != "fail-on-size-change"],
                                 ["min-perceptual"])

    def test_default_gate_and_plain_run(self):
        rep = self.report_dir("plain")
        r = self.batch(rep, "--quiet")
        self.assertEqual(r.returncode, 1)
        report = self.load(rep)
        self.assertEqual(report["gates"]["max_diff_pixels"], 0)
        by_path = {i["path"]: i for i in report["items"]}
        self.assertEqual(by_path["few/three-pixels.png"]["status"], "failed")
        self.assertEqual(by_path["few/below-threshold.png"]["status"], "passed")
        self.assertEqual(by_path["new-only.png"]["failures"], [{"gate": "fail-on-new", "limit": 1, "value": 1}],
                         "a new item fails by default")
        self.assertEqual(r.stderr.count(b"\r"), 0, "no progress line when standard error is not a terminal")

    def test_progress_line_on_a_terminal(self):
        import pty
        # A minimal root (a container or chroot without /dev/pts) has no
        # pseudo-terminals to open.
        try:
            leader, follower = pty.openpty()
        except OSError as error:
            self.skipTest(f"no pseudo-terminal can be opened: {error}")
        os.close(leader)
        os.close(follower)
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                rep = self.report_dir(f"progress-{quiet}")
                leader, follower = pty.openpty()
                args = [HOST, "batch", self.expected, self.actual, "--report", rep] + (["--quiet"] if quiet else [])
                p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=follower)
                os.close(follower)
                err = b""
                while True:
                    try:
                        chunk = os.read(leader, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    err += chunk
                os.close(leader)
                out = p.stdout.read()
                p.wait(timeout=60)
                self.assertEqual(p.returncode, 1)
                n = len(self.items)
                progress = re.findall(rb"\r\x1b\[Kovimar: (\d+)/(\d+) compared, (\d+) failing, [0-9.]+ pairs/s", err)
                if quiet:
                    self.assertEqual(progress, [])
                else:
                    self.assertTrue(progress, err)
                    self.assertEqual(progress[-1][:2], (str(n).encode(), str(n).encode()))
                self.assertNotIn(b"compared,", out, "progress never goes to standard output")

    def test_same_report_for_any_jobs(self):
        one, four = self.report_dir("j1"), self.report_dir("j4")
        r1 = self.batch(one, *GATES, "-j", "1")
        r4 = self.batch(four, *GATES, "-j", "4")
        self.assertEqual((r1.returncode, r4.returncode), (1, 1))
        self.assertEqual((r1.stdout.replace(one.encode(), b""), r1.stderr), (r4.stdout.replace(four.encode(), b""), r4.stderr))
        self.assert_same_tree(one, four)

    def test_shards_merge_to_the_single_run(self):
        single = self.report_dir("single")
        r = self.batch(single, *GATES)
        shards = []
        paths = []
        for i in (1, 2, 3):
            rep = self.report_dir(f"shard{i}")
            s = self.batch(rep, *GATES, "--shard", f"{i}/3")
            self.assertIn(s.returncode, (0, 1), s.stderr)
            shards.append(rep)
            paths.append({item["path"] for item in self.load(rep)["items"]})
            self.assertEqual(self.load(rep)["shard"], {"index": i, "count": 3})
        self.assertTrue(all(paths), "every shard has items")
        self.assertEqual(sum(len(p) for p in paths), len(set().union(*paths)), "shards are disjoint")
        self.assertEqual(set().union(*paths), {escaped(p) for p in self.items})
        merged = self.report_dir("merged")
        m = subprocess.run([HOST, "merge-reports", merged, *shards], capture_output=True, timeout=60)
        self.assertEqual(m.returncode, r.returncode, m.stderr)
        self.assertEqual(self.without_timings(os.path.join(single, "report.json"), single),
                         self.without_timings(os.path.join(merged, "report.json"), merged))
        self.assert_same_tree(os.path.join(single, "images"), os.path.join(merged, "images"))

        # The split depends on the paths alone: the same suite written in the
        # opposite order splits the same way.
        other = os.path.join(self.tmp, "reversed")
        write_suite(other, reverse=True)
        rep = self.report_dir("reversed-shard")
        self.batch(rep, *GATES, "--shard", "2/3", expected=os.path.join(other, "expected"),
                   actual=os.path.join(other, "actual"))
        self.assertEqual({item["path"] for item in self.load(rep)["items"]}, paths[1])

    def test_update(self):
        work = os.path.join(self.tmp, "update")
        write_suite(work)
        exp, act = os.path.join(work, "expected"), os.path.join(work, "actual")
        rep = self.report_dir("update-report")
        # An error item keeps the run failing after an update.
        r = self.batch(rep, "--update", expected=exp, actual=act)
        self.assertEqual(r.returncode, 1, r.stderr)
        shutil.rmtree(os.path.join(exp, "broken"))
        shutil.rmtree(os.path.join(act, "broken"))
        # A missing item stays under --fail-on-missing without --update-delete.
        r = self.batch(rep, "--fail-on-missing", "--update", expected=exp, actual=act)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(exp, "gone", "deleted.png")))
        # Put one failure back, then accept everything.
        with open(os.path.join(act, "gates", "pixels.png"), "wb") as f:
            f.write(png_bytes(64, 48, with_changes(pattern(64, 48), 30)))
        r = self.batch(rep, "--fail-on-missing", "--fail-on-new", "--update", "--update-delete", expected=exp, actual=act)
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"updated {exp}/gates/pixels.png\n", out)
        self.assertIn(f"removed {exp}/gone/deleted.png\n", out)
        report = self.load(rep)
        self.assertIs(report["ok"], True, "the report agrees with the exit status")
        by_path = {i["path"]: i for i in report["items"]}
        self.assertEqual((by_path["gates/pixels.png"]["status"], by_path["gates/pixels.png"].get("accepted")),
                         ("failed", True), "the status stays what was measured")
        self.assertFalse(os.path.exists(os.path.join(exp, "gone", "deleted.png")))
        self.assertTrue(filecmp.cmp(os.path.join(exp, "gates", "pixels.png"), os.path.join(act, "gates", "pixels.png"),
                                    shallow=False))
        r = self.batch(rep, "--fail-on-missing", "--fail-on-new", expected=exp, actual=act)
        self.assertEqual(r.returncode, 0, r.stderr)
        report = self.load(rep)
        self.assertEqual(report["totals"]["passed"], report["totals"]["items"])
        self.assertFalse(os.path.exists(os.path.join(rep, "images")), "no images are left from the earlier runs")

    def test_interrupted_run_leaves_no_complete_report(self):
        work = os.path.join(self.tmp, "slow")
        os.makedirs(os.path.join(work, "expected"))
        os.makedirs(os.path.join(work, "actual"))
        # Pairs that differ, so each is decoded twice and gets a diff image:
        # long enough a run to stop in the middle.
        pixels = [[(x % 256, y % 256, (x ^ y) % 256, 255) for x in range(1200)] for y in range(1200)]
        expected_png = png_bytes(1200, 1200, pixels)
        actual_png = png_bytes(1200, 1200, with_changes(pixels, 50))
        for i in range(10):
            for side, data in (("expected", expected_png), ("actual", actual_png)):
                with open(os.path.join(work, side, f"big-{i}.png"), "wb") as f:
                    f.write(data)
        rep = self.report_dir("interrupted")
        exp, act = os.path.join(work, "expected"), os.path.join(work, "actual")
        r = self.batch(rep, "-j", "1", expected=exp, actual=act)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(rep, "report.json")))
        names = ("report.json", "junit.xml", "index.html")
        for sig in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                self.assertTrue(os.path.exists(os.path.join(rep, "report.json")))
                p = subprocess.Popen([HOST, "batch", exp, act, "--report", rep, "-j", "1"], start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.time() + 30
                while any(os.path.exists(os.path.join(rep, n)) for n in names) and time.time() < deadline:
                    time.sleep(0.001)
                time.sleep(0.05)  # in the middle of the comparisons
                os.killpg(p.pid, sig)
                p.wait(timeout=30)
                self.assertNotEqual(p.returncode, 0)
                left = os.listdir(rep)
                for name in names:
                    self.assertNotIn(name, left)
                # A complete run afterwards gives the report again.
                r = self.batch(rep, "-j", "2", expected=exp, actual=act)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(self.load(rep)["totals"]["failed"], 10)
                self.assertEqual(len(os.listdir(os.path.join(rep, "images", "diff"))), 10)
        # Images an interrupted run left are removed by the next run, as its
        # manifest lists them; a folder of images without one is not ours.
        shutil.rmtree(rep)
        os.makedirs(os.path.join(rep, "images", "diff"))
        with open(os.path.join(rep, "images", "diff", "stale.png.png"), "wb") as f:
            f.write(b"from somewhere else")
        r = self.batch(rep, expected=exp, actual=act)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(b"remove it or choose another --report folder", r.stderr)
        self.assertIn("stale.png.png", os.listdir(os.path.join(rep, "images", "diff")))
        shutil.rmtree(rep)
        self.assertEqual(self.batch(rep, expected=exp, actual=act).returncode, 1)
        os.makedirs(os.path.join(rep, "images", "mine"))
        os.remove(os.path.join(rep, "report.json"))
        os.remove(os.path.join(rep, "index.html"))
        os.remove(os.path.join(rep, "junit.xml"))
        self.batch(rep, expected=exp, actual=act)
        self.assertTrue(os.path.isdir(os.path.join(rep, "images", "mine")))

    def test_usage_errors(self):
        rep = self.report_dir("usage")
        cases = [
            ([HOST, "batch", self.expected, self.actual], "--report is required"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "-j", "0"], "-j: '0' is out of range"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "--shard", "3/2"], "--shard: '3/2'"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "--shard", "0/2"], "--shard: '0/2'"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "--update-delete"], "--update-delete goes with --update"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "--max-diff-ratio", "2"], "--max-diff-ratio: '2' is out of range"),
            ([HOST, "batch", self.expected + "-none", self.actual, "--report", rep], "expected folder"),
            ([HOST, "batch", self.expected, os.path.join(self.expected, "identical.png"), "--report", rep], "is not a folder"),
            ([HOST, "batch", self.expected, self.actual, "--report", os.path.join(self.actual, "report")], "lies in the tree"),
            ([HOST, "batch", self.expected, self.actual, "--report", rep, "--frobnicate"], "unknown option '--frobnicate' for batch"),
            ([HOST, "merge-reports", rep], "REPORT_DIR is required"),
        ]
        for args, message in cases:
            with self.subTest(" ".join(args[1:])):
                r = subprocess.run(args, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.actual, "report")))
        # A run that cannot start leaves the earlier report alone.
        kept = self.report_dir("kept")
        self.assertEqual(self.batch(kept, "--quiet").returncode, 1)
        r = self.batch(kept, expected=self.expected + "-none")
        self.assertEqual(r.returncode, 2)
        self.assertTrue(os.path.exists(os.path.join(kept, "report.json")))


if __name__ == "__main__":
    HOST = sys.argv[1]
    del sys.argv[1]
    unittest.main(verbosity=2)
