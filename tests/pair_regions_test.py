#!/usr/bin/env python3
"""Where each change is: compare's and batch's bounding boxes and regions on
images with known painted rectangles, masks (--mask, --masks FILE), and the
temporary difference image compare uses for them.

Usage: pair_regions_test.py HOST
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

from image_files import png_bytes

HOST = None
W, H = 120, 80


def base_pixels():
    return [[((x * 7) % 180 + 40, (y * 5) % 180 + 40, (x + y) % 180 + 40, 255) for x in range(W)] for y in range(H)]


def painted(rects):
    """The base image with each (x, y, w, h) painted black."""
    px = [list(row) for row in base_pixels()]
    for x0, y0, w, h in rects:
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                px[y][x] = (0, 0, 0, 255)
    return px


def region(x, y, w, h, pixels):
    return {"x": x, "y": y, "width": w, "height": h, "pixels": pixels}


def box(x, y, w, h):
    return {"x": x, "y": y, "width": w, "height": h}


class RegionsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-regions-test-")
        cls.base = cls.write("base.png", base_pixels())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def write(cls, name, pixels):
        path = os.path.join(cls.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png_bytes(len(pixels[0]), len(pixels), pixels))
        return path

    def run_host(self, *args, env=None):
        return subprocess.run([HOST, *args], capture_output=True, timeout=60, env=env)

    def compare_json(self, actual, *extra, status=1, env=None):
        r = self.run_host("compare", self.base, actual, "--json", *extra, env=env)
        self.assertEqual(r.returncode, status, r.stderr)
        return json.loads(r.stdout)

    # ---- regions on known rectangles ----------------------------------------

    def test_regions_of_painted_rectangles(self):
        many = [(x * 4, y * 4, 1, 1) for y in range(6) for x in range(10)]  # 60 lone pixels
        cases = [
            ("one pixel in the bottom right corner", [(W - 1, H - 1, 1, 1)],
             box(W - 1, H - 1, 1, 1), [region(W - 1, H - 1, 1, 1, 1)], 1),
            ("one pixel in the top left corner", [(0, 0, 1, 1)], box(0, 0, 1, 1), [region(0, 0, 1, 1, 1)], 1),
            ("two rectangles touching at a corner are one region", [(10, 10, 5, 5), (15, 15, 4, 4)],
             box(10, 10, 9, 9), [region(10, 10, 9, 9, 41)], 1),
            ("a one-pixel gap keeps two regions, the larger first", [(30, 40, 3, 3), (10, 10, 5, 5), (16, 10, 3, 3)],
             box(10, 10, 23, 33), [region(10, 10, 5, 5, 25), region(16, 10, 3, 3, 9), region(30, 40, 3, 3, 9)], 3),
            ("a U joined at its bottom", [(50, 10, 2, 10), (60, 10, 2, 10), (50, 20, 12, 2)],
             box(50, 10, 12, 12), [region(50, 10, 12, 12, 64)], 1),
            ("more than 50 regions: the first 50 by row and column, and the count", many,
             box(0, 0, 37, 21), [region(x, y, 1, 1, 1) for x, y, _, _ in many[:50]], 60),
        ]
        for i, (name, rects, bbox, regions, total) in enumerate(cases):
            with self.subTest(name):
                actual = self.write(f"painted-{i}.png", painted(rects))
                j = self.compare_json(actual)
                self.assertEqual(j["bounding_box"], bbox)
                self.assertEqual(j["regions"], regions)
                self.assertEqual(j["regions_total"], total)
                self.assertEqual(j["different_pixels"], sum(w * h for _, _, w, h in rects))
                self.assertNotIn("masks", j)
                r = self.run_host("compare", self.base, actual)
                largest = regions[0]
                where = f"{largest['width']}x{largest['height']} at {largest['x']},{largest['y']}"
                text = f", 1 region, {where}\n" if total == 1 else f", {total} regions, largest {where}\n"
                self.assertTrue(r.stdout.decode().endswith(text), r.stdout)

    def test_single_pixel_is_singular(self):
        actual = self.write("one.png", painted([(5, 5, 1, 1)]))
        r = self.run_host("compare", self.base, actual)
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"FAIL 1 of {W * H} pixels differs (ratio ", r.stdout.decode())
        self.assertEqual(r.stderr.decode(), "ovimar: --max-diff-pixels 0 failed: 1 pixel differs\n")

    def test_regions_only_for_failed_or_masked_pairs(self):
        actual = self.write("passing.png", painted([(5, 5, 2, 2)]))
        j = self.compare_json(actual, "--max-diff-pixels", "4", status=0)
        for key in ("bounding_box", "regions", "regions_total"):
            self.assertNotIn(key, j)
        j = self.compare_json(self.base, status=0)
        self.assertNotIn("regions", j)

    def test_any_diff_format_gives_the_same_regions(self):
        actual = self.write("formats.png", painted([(10, 10, 5, 5), (40, 40, 7, 3)]))
        spool = tempfile.mkdtemp(dir=self.tmp)
        env = dict(os.environ, TMPDIR=spool)
        found = []
        for diff in (None, "d.png", "d.jpg", "d.JPEG", "d.bmp"):
            with self.subTest(diff=diff):
                extra = ["--diff", os.path.join(self.tmp, diff)] if diff else []
                j = self.compare_json(actual, *extra, env=env)
                found.append((j["bounding_box"], j["regions"], j["regions_total"]))
                self.assertEqual(os.listdir(spool), [], "no temporary file is left")
        # The regions come from the decoded pixels, so a file size limit
        # below a plain image of four bytes a pixel changes nothing.
        png_size = os.path.getsize(os.path.join(self.tmp, "d.png"))
        limit = (png_size + W * H * 4) // 2
        self.assertLess(png_size, limit)
        with self.subTest("file size limit"):
            r = subprocess.run([HOST, "compare", self.base, actual, "--json"], capture_output=True, timeout=60, env=env,
                               preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
            self.assertEqual(r.returncode, 1, r.stderr)
            j = json.loads(r.stdout)
            found.append((j["bounding_box"], j["regions"], j["regions_total"]))
            self.assertEqual(os.listdir(spool), [], "no temporary file is left")
        self.assertEqual(found, [found[0]] * len(found))
        self.assertEqual(found[0][2], 2)
        # The --diff PNG is the library's image, written once, exactly as asked.
        with open(os.path.join(self.tmp, "d.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(self.tmp, "d.jpg"), "rb") as f:
            self.assertEqual(f.read(2), b"\xff\xd8")

    def test_size_change_regions_on_the_canvas(self):
        wide = [row + row[:40] for row in base_pixels()]
        actual = self.write("wide.png", wide)
        j = self.compare_json(actual, "--max-diff-ratio", "1")
        self.assertEqual([f["gate"] for f in j["failures"]], ["fail-on-size-change"])
        self.assertEqual(j["regions_total"], len(j["regions"]) if j["regions_total"] <= 50 else j["regions_total"])
        if j["different_pixels"]:
            bb = j["bounding_box"]
            self.assertLessEqual(bb["x"] + bb["width"], W)
            self.assertLessEqual(bb["y"] + bb["height"], H)

    # ---- masks in compare ------------------------------------------------------

    def test_compare_masks(self):
        actual = self.write("masked.png", painted([(10, 10, 5, 5), (100, 60, 10, 10)]))
        cases = [
            # (name, masks, status, outside count, masks recorded, regions)
            ("covering both changes passes the default gate", ["0,0,20,20", "90,50,30,30"], 0, 0,
             [box(0, 0, 20, 20), box(90, 50, 30, 30)], []),
            ("clipped to the canvas", ["95,55,100,100"], 1, 25, [box(95, 55, 25, 25)], [region(10, 10, 5, 5, 25)]),
            ("partly covering a change", ["12,0,100,100"], 1, 10 + 0,
             [box(12, 0, 100, 80)], [region(10, 10, 2, 5, 10)]),
            ("negative corner, clipped", ["-5,-5,17,100"], 1, 100 + 15, [box(0, 0, 12, 80)],
             [region(100, 60, 10, 10, 100), region(12, 10, 3, 5, 15)]),
        ]
        for name, masks, status, outside, recorded, regions in cases:
            with self.subTest(name):
                args = [a for m in masks for a in ("--mask", m)]
                j = self.compare_json(actual, *args, status=status)
                self.assertEqual(j["different_pixels"], 125, "the library's count over the whole canvas")
                self.assertEqual(j["different_pixels_outside_masks"], outside)
                self.assertEqual(j["masks"], recorded)
                self.assertEqual(j["regions"], regions)
                self.assertEqual(j["regions_total"], len(regions))
                if status:
                    self.assertEqual(j["failures"], [{"gate": "max-diff-pixels", "limit": 0, "value": outside}])
        # A mask wholly outside the canvas applies to nothing.
        j = self.compare_json(actual, "--mask", "500,500,5,5")
        self.assertNotIn("masks", j)
        self.assertEqual(j["failures"][0]["value"], 125)
        # The ratio still divides by every canvas pixel.
        ratio = 25 / (W * H)
        j = self.compare_json(actual, "--mask", "90,50,30,30", "--max-diff-ratio", repr(ratio), status=0)
        self.assertEqual(j["diff_ratio"], 125 / (W * H))
        j = self.compare_json(actual, "--mask", "90,50,30,30", "--max-diff-ratio", repr(ratio * 0.99))
        self.assertEqual(j["failures"][0]["value"], ratio)

    def test_masks_are_not_painted_into_the_difference_image(self):
        actual = self.write("paint.png", painted([(10, 10, 5, 5)]))
        masked, plain = os.path.join(self.tmp, "masked-diff.png"), os.path.join(self.tmp, "plain-diff.png")
        self.compare_json(actual, "--mask", "0,0,20,20", "--diff", masked, status=0)
        self.compare_json(actual, "--diff", plain)
        with open(masked, "rb") as a, open(plain, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_mask_usage_errors(self):
        actual = self.write("usage.png", painted([(1, 1, 1, 1)]))
        cases = [
            (["--mask", "0,0,0,5"], "--mask: '0,0,0,5' has a zero or negative size"),
            (["--mask=0,0,5,-1"], "--mask: '0,0,5,-1' has a zero or negative size"),
            (["--mask", "1,2,3"], "--mask: '1,2,3' is not X,Y,WIDTH,HEIGHT"),
            (["--mask", "a,b,c,d"], "is not X,Y,WIDTH,HEIGHT"),
            (["--mask", "1,2,3,4,5"], "is not X,Y,WIDTH,HEIGHT"),
            (["--mask", "1,2,3,4", "--min-similarity", "90"], "--mask cannot be combined with --min-similarity"),
            (["--mask", "1,2,3,4", "--min-perceptual", "90"], "--mask cannot be combined with --min-perceptual"),
        ]
        for extra, message in cases:
            with self.subTest(" ".join(extra)):
                r = self.run_host("compare", self.base, actual, *extra)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(r.stdout, b"")

    # ---- batch: regions and masks in the report ----------------------------------

    def test_batch_regions_and_masks_file(self):
        root = os.path.join(self.tmp, "suite")
        change = [(10, 10, 5, 5)]
        paths = ["top.png", "pages/a.png", "pages/sub/b.png", "other/c.png", "other/two.png"]
        for p in paths:
            self.write(f"suite/expected/{p}", base_pixels())
            rects = change + ([(60, 60, 2, 2)] if p == "other/two.png" else [])
            self.write(f"suite/actual/{p}", painted(rects))
        masks = {"version": 1, "masks": [
            {"glob": "pages/**/*.png", "rects": [{"x": 0, "y": 0, "width": 20, "height": 20}]},
            {"glob": "*.png", "rects": [{"x": 8, "y": 8, "width": 4, "height": 4},
                                        {"x": 110, "y": 70, "width": 50, "height": 50}]},
            {"glob": "other/two.png", "rects": [{"x": 0, "y": 0, "width": 12, "height": 12}]},
        ]}
        mask_file = os.path.join(self.tmp, "masks.json")
        with open(mask_file, "w") as f:
            json.dump(masks, f, indent=2)
        rep = os.path.join(self.tmp, "report")
        r = subprocess.run([HOST, "batch", f"{root}/expected", f"{root}/actual", "--report", rep, "--masks", mask_file,
                            "--quiet"], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(os.path.join(rep, "report.json")) as f:
            report = json.load(f)
        self.assertEqual(report["options"]["masks"], masks)
        items = {i["path"]: i for i in report["items"]}
        # pages/**: masked wholly; passes, and still says where its masked pair differs (nowhere outside).
        for p in ("pages/a.png", "pages/sub/b.png"):
            with self.subTest(p):
                it = items[p]
                self.assertEqual(it["status"], "passed")
                self.assertEqual(it["masks"], [box(0, 0, 20, 20)])
                self.assertEqual((it["different_pixels"], it["different_pixels_outside_masks"]), (25, 0))
                self.assertEqual((it["bounding_box"], it["regions"], it["regions_total"]), (None, [], 0))
                self.assertIsNone(it["diff_image"])
        # *.png matches the top level only; the mask covers part of the change and is clipped.
        it = items["top.png"]
        self.assertEqual(it["status"], "failed")
        self.assertEqual(it["masks"], [box(8, 8, 4, 4), box(110, 70, 10, 10)])
        self.assertEqual(it["different_pixels_outside_masks"], 25 - 4)
        self.assertEqual(it["bounding_box"], box(10, 10, 5, 5))
        self.assertEqual(it["regions"], [region(10, 10, 5, 5, 21)])
        self.assertEqual(it["failures"], [{"gate": "max-diff-pixels", "limit": 0, "value": 21}])
        self.assertTrue(os.path.exists(os.path.join(rep, it["diff_image"])))
        # No rule: failed, with its regions, and no masks fields.
        it = items["other/c.png"]
        self.assertEqual(it["status"], "failed")
        self.assertNotIn("masks", it)
        self.assertNotIn("different_pixels_outside_masks", it)
        self.assertEqual(it["regions"], [region(10, 10, 5, 5, 25)])
        # Every matching rule applies.
        it = items["other/two.png"]
        self.assertEqual(it["masks"], [box(0, 0, 12, 12)])
        self.assertEqual(it["regions"], [region(10, 10, 5, 5, 21), region(60, 60, 2, 2, 4)])
        self.assertEqual(it["regions_total"], 2)
        self.assertEqual(sorted(os.listdir(os.path.join(rep, "images", "diff", "other"))), ["c.png.png", "two.png.png"])

        # The masks file's faults: exit 2 naming the file and the entry.
        for content, message in [
            ("{", "not valid JSON"),
            ('{"version":1,"masks":[{"glob":"a","rects":[{"x":0,"y":0,"width":0,"height":1}]}]}',
             "masks[0].rects[0]: \"width\" must be a whole number from 1"),
            ('{"version":1,"masks":[{"glob":"a","rects":[],"fill":1}]}', "masks[0]: unknown key \"fill\""),
        ]:
            with self.subTest(content):
                with open(mask_file, "w") as f:
                    f.write(content)
                r = subprocess.run([HOST, "batch", f"{root}/expected", f"{root}/actual", "--report", rep, "--masks",
                                    mask_file], capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"--masks '{mask_file}': ", r.stderr.decode())
                self.assertIn(message, r.stderr.decode())
        r = subprocess.run([HOST, "batch", f"{root}/expected", f"{root}/actual", "--report", rep, "--masks", mask_file,
                            "--min-similarity", "99"], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--masks cannot be combined with --min-similarity", r.stderr.decode())

    def test_batch_failed_items_carry_regions(self):
        root = os.path.join(self.tmp, "plain")
        self.write("plain/expected/a.png", base_pixels())
        self.write("plain/actual/a.png", painted([(0, 0, 1, 1), (W - 1, H - 1, 1, 1)]))
        self.write("plain/expected/same.png", base_pixels())
        self.write("plain/actual/same.png", base_pixels())
        rep = os.path.join(self.tmp, "plain-report")
        r = subprocess.run([HOST, "batch", f"{root}/expected", f"{root}/actual", "--report", rep, "-j", "2"],
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(os.path.join(rep, "report.json")) as f:
            items = {i["path"]: i for i in json.load(f)["items"]}
        self.assertEqual(items["a.png"]["bounding_box"], box(0, 0, W, H))
        self.assertEqual(items["a.png"]["regions"], [region(0, 0, 1, 1, 1), region(W - 1, H - 1, 1, 1, 1)])
        self.assertEqual(items["a.png"]["regions_total"], 2)
        self.assertNotIn("regions", items["same.png"])
        self.assertIn(f"failed a.png: --max-diff-pixels 0 failed: 2 pixels differ (2 regions, largest 1x1 at 0,0)\n",
                      r.stderr.decode())


if __name__ == "__main__":
    HOST = sys.argv[1]
    del sys.argv[1]
    unittest.main(verbosity=2)
