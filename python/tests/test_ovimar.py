"""Tests of the Python binding. OVIMAR_LIBRARY names the library to test;
OVIMAR_SAMPLES the folder with the two sample screenshots."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import ovimar  # noqa: E402

SAMPLES = pathlib.Path(os.environ.get("OVIMAR_SAMPLES", pathlib.Path(__file__).resolve().parents[2] / "samples"))
BEFORE = SAMPLES / "dashboard-before.png"
AFTER = SAMPLES / "dashboard-after.png"


class Comparisons(unittest.TestCase):
    def test_similarity_and_stats(self):
        self.assertEqual(ovimar.similarity(str(BEFORE), str(AFTER)), struct.unpack("f", struct.pack("f", 99.3113022))[0])
        self.assertEqual(
            ovimar.stats(BEFORE, AFTER),
            {"identical": False, "similarity": 99.31, "different_pixels": 3025, "total_pixels": 64000},
        )
        self.assertEqual(ovimar.stats(BEFORE, BEFORE)["identical"], True)

    def test_perceptual(self):
        self.assertEqual(ovimar.perceptual(BEFORE, AFTER), 87.5)
        self.assertEqual(ovimar.perceptual(os.fsencode(str(BEFORE)), BEFORE), 100.0)

    def test_diff_writes_the_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "d.bmp"
            self.assertIsNone(ovimar.diff(BEFORE, AFTER, out))
            self.assertEqual(out.read_bytes()[:2], b"BM")

    def test_non_ascii_paths(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp) / "bild-\u00e4\u00f6\u00fc.png"
            copy.write_bytes(BEFORE.read_bytes())
            self.assertEqual(ovimar.similarity(copy, BEFORE), 100.0)


class Failures(unittest.TestCase):
    def test_errors_carry_the_library_message(self):
        missing = "/nonexistent/missing.png"
        cases = [
            (lambda: ovimar.similarity(missing, BEFORE), "Failed to load '%s': Unable to open file" % missing),
            (lambda: ovimar.stats(BEFORE, missing), "Failed to load '%s': Unable to open file" % missing),
            (lambda: ovimar.perceptual(missing, BEFORE), "Failed to load '%s': Unable to open file" % missing),
            (lambda: ovimar.diff(BEFORE, AFTER, ""), "Null or empty output image path"),
            (lambda: ovimar.diff(BEFORE, AFTER, "/nonexistent/dir/d.png"),
             "Failed to write diff output file '/nonexistent/dir/d.png'"),
        ]
        for call, message in cases:
            with self.assertRaises(ovimar.OvimarError) as caught:
                call()
            self.assertEqual(str(caught.exception), message)

    def test_wrong_argument_types(self):
        with self.assertRaises(TypeError):
            ovimar.similarity(None, BEFORE)
        with self.assertRaises(TypeError):
            ovimar.stats(42, BEFORE)

    def test_nul_bytes_in_paths_are_refused(self):
        # The library would see the path cut at the NUL: another file.
        for call in (lambda p: ovimar.similarity(p, BEFORE), lambda p: ovimar.diff(BEFORE, AFTER, p)):
            for path in (str(BEFORE) + "\0.png", os.fsencode(str(BEFORE)) + b"\0x"):
                with self.assertRaises(ValueError):
                    call(path)


# Headers of each format declaring width x height, with next to no data
# behind them (as in tests/host_hardening_test.py, where the host's reader
# meets the same ones).
def _png_chunk(kind, data):
    import zlib
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


FORGED = {
    "png": lambda w, h: b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
    + _png_chunk(b"IDAT", b""),
    "bmp": lambda w, h: b"BM" + struct.pack("<IHHI", 70, 0, 0, 54) + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0,
                                                                                 0, 0, 0) + b"\0" * 16,
    "gif": lambda w, h: b"GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0) + b"\0" * 8,
    "jpg": lambda w, h: b"\xff\xd8\xff\xe0" + struct.pack(">H", 16) + b"JFIF\0" + b"\0" * 9 + b"\xff\xc0"
    + struct.pack(">HBHHB", 11, 8, h, w, 1) + bytes([1, 0x11, 0]) + b"\0" * 8,
    "psd": lambda w, h: b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, h, w, 8, 3) + b"\0" * 16,
    "pic": lambda w, h: b"\x53\x80\xF6\x34" + b"\0" * 88 + struct.pack(">HH", w, h) + b"\0" * 8 + bytes([0, 8, 0, 0xF0])
    + b"\0" * 16,
    "pnm": lambda w, h: b"P6\n# a comment\n%d %d\n255\n" % (w, h) + b"\0" * 16,
    "hdr": lambda w, h: b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w) + b"\0" * 16,
    "tga": lambda w, h: struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0),
}
LIMIT = 16384 * 16384


class BindingChecks(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="ovimar-python-checks-"))
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_diff_refuses_an_output_that_is_an_input(self):
        a, b = self.tmp / "a.png", self.tmp / "b.png"
        shutil.copy(BEFORE, a)
        shutil.copy(AFTER, b)
        (self.tmp / "link.png").symlink_to(a)
        os.link(b, self.tmp / "hard.png")
        before = a.read_bytes(), b.read_bytes()
        cases = [
            ("diff(a, b, a)", a, a),
            ("diff(a, b, b)", b, b),
            ("a ./ spelling", pathlib.Path(str(self.tmp) + "/./a.png"), a),
            ("a ../ spelling", self.tmp / ".." / self.tmp.name / "b.png", b),
            ("bytes", os.fsencode(str(a)), a),
            ("a symbolic link to it", self.tmp / "link.png", a),
            ("a hard link to it", self.tmp / "hard.png", b),
        ]
        for name, out, which in cases:
            with self.subTest(name):
                with self.assertRaises(ovimar.OvimarError) as caught:
                    ovimar.diff(a, b, out)
                self.assertEqual(caught.exception.code, "ERR_OVIMAR_OUTPUT_IS_INPUT")
                self.assertEqual(str(caught.exception), "refusing to write the difference image to '%s': it is the "
                                 "input '%s'" % (os.fsdecode(out), which))
                self.assertEqual((a.read_bytes(), b.read_bytes()), before)
        ovimar.diff(a, b, self.tmp / "d.png")
        self.assertEqual((self.tmp / "d.png").read_bytes()[:4], b"\x89PNG")

    def test_max_pixels_on_forged_headers(self):
        garbage = self.tmp / "garbage.png"
        garbage.write_bytes(b"not an image at all")
        for ext, header in FORGED.items():
            for where, w, h in (("at", 16384, 16384), ("above", 16385, 16384)):
                with self.subTest(ext=ext, where=where):
                    forged = self.tmp / ("%s.%s" % (where, ext))
                    forged.write_bytes(header(w, h))
                    with self.assertRaises(ovimar.OvimarError) as caught:
                        ovimar.stats(forged, garbage, max_pixels=LIMIT)
                    self.assertEqual(caught.exception.code, "ERR_OVIMAR_MAX_PIXELS")
                    if where == "at":
                        # Let through: the garbage after it is what is refused.
                        self.assertIn("refusing '%s' under max_pixels: its size cannot be read" % garbage,
                                      str(caught.exception))
                    elif ext == "pic":
                        # stb reads no PIC size over 2^28 pixels.
                        self.assertIn("refusing '%s' under max_pixels" % forged, str(caught.exception))
                    else:
                        self.assertEqual(str(caught.exception), "refusing '%s': it declares %dx%d = %d pixels, more "
                                         "than max_pixels %d" % (forged, w, h, w * h, LIMIT))

    def test_max_pixels_on_real_images(self):
        # The sample (320 x 200), and the BMP and JPEG the library writes of it.
        images = [BEFORE]
        for name in ("d.bmp", "d.jpg"):
            ovimar.diff(BEFORE, AFTER, self.tmp / name)
            images.append(self.tmp / name)
        for image in images:
            with self.subTest(image.name):
                self.assertEqual(ovimar.similarity(image, image, max_pixels=64000), 100.0)
                self.assertEqual(ovimar.perceptual(image, image, max_pixels=0), 100.0)
                with self.assertRaisesRegex(ovimar.OvimarError, r"declares 320x200 = 64000 pixels, more than "
                                                                r"max_pixels 63999"):
                    ovimar.stats(image, image, max_pixels=63999)
        # Off by default, as the library has no limit: the library's own message.
        huge = self.tmp / "huge.tga"
        huge.write_bytes(FORGED["tga"](65535, 65535))
        with self.assertRaisesRegex(ovimar.OvimarError, r"^Failed to load") as caught:
            ovimar.stats(self.tmp / "missing.png", huge)
        self.assertIsNone(caught.exception.code)
        with self.assertRaises(ovimar.OvimarError):
            ovimar.diff(huge, huge, self.tmp / "out.bmp", max_pixels=LIMIT)
        self.assertFalse((self.tmp / "out.bmp").exists())
        for bad in (-1, 1.5, "10", True):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                ovimar.similarity(BEFORE, BEFORE, max_pixels=bad)


class Concurrency(unittest.TestCase):
    def test_threads_get_their_own_results_and_messages(self):
        errors = []

        def worker(i):
            for _ in range(20):
                try:
                    if i % 2:
                        if ovimar.stats(BEFORE, AFTER)["different_pixels"] != 3025:
                            errors.append("wrong stats")
                    else:
                        try:
                            ovimar.similarity("/nonexistent/%d.png" % i, BEFORE)
                            errors.append("no error")
                        except ovimar.OvimarError as e:
                            if str(e) != "Failed to load '/nonexistent/%d.png': Unable to open file" % i:
                                errors.append(str(e))
                except Exception as e:  # noqa: BLE001
                    errors.append(repr(e))

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])


class Package(unittest.TestCase):
    def test_version_and_typing_marker(self):
        if "OVIMAR_VERSION" in os.environ:
            self.assertEqual(ovimar.__version__, os.environ["OVIMAR_VERSION"])
        self.assertRegex(ovimar.__version__, r"^\d+\.\d+\.\d+$")
        self.assertTrue((pathlib.Path(ovimar.__file__).parent / "py.typed").is_file())


class Loading(unittest.TestCase):
    code = "import ovimar; print(ovimar.library_path); print(ovimar.similarity(%r, %r))" % (str(BEFORE), str(BEFORE))

    def run_python(self, env, cwd=None):
        return subprocess.run([sys.executable, "-c", self.code], env=env, capture_output=True, text=True,
                              cwd=cwd or str(pathlib.Path(ovimar.__file__).resolve().parents[1]))

    def environment(self, **changes):
        env = dict(os.environ, LD_LIBRARY_PATH="/nonexistent", **changes)
        return {k: v for k, v in env.items() if v is not None}

    def test_setting_names_the_library(self):
        result = self.run_python(self.environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), [os.environ["OVIMAR_LIBRARY"], "100.0"])

    def test_wrong_setting_is_an_error_not_a_fall_back(self):
        result = self.run_python(self.environment(OVIMAR_LIBRARY="/nonexistent/libovimar.so.1"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("libovimar not found; tried:\n  OVIMAR_LIBRARY=/nonexistent/libovimar.so.1: no such file\n"
                      "Set OVIMAR_LIBRARY to the path of libovimar.so.1.", result.stderr)
        self.assertNotIn("system loader", result.stderr)

    def test_import_alone_needs_no_library(self):
        # pytest imports the package's plugin into every run of an environment
        # that has it; the library is looked for only at the first call.
        code = ("import ovimar\nprint('imported')\ntry:\n    ovimar.similarity('a', 'b')\n"
                "except OSError as error:\n    print(str(error).splitlines()[0])\n")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                env=self.environment(OVIMAR_LIBRARY="/nonexistent/libovimar.so.1"),
                                cwd=str(pathlib.Path(ovimar.__file__).resolve().parents[1]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["imported", "libovimar not found; tried:"])

    def copy_of_package(self, tmp):
        package = pathlib.Path(tmp) / "ovimar"
        package.mkdir()
        shutil.copy(pathlib.Path(ovimar.__file__), package / "__init__.py")
        return package

    def test_library_beside_the_package_needs_no_setting(self):
        # What the wheel holds: the library inside the package folder. A
        # record of a path that an older install step left is not read.
        with tempfile.TemporaryDirectory() as tmp:
            package = self.copy_of_package(tmp)
            shutil.copy(os.environ["OVIMAR_LIBRARY"], package / "libovimar.so.1")
            (package / "library-path").write_bytes(b"/nonexistent/lib/libovimar.so.1\n")
            result = self.run_python(self.environment(OVIMAR_LIBRARY=None), cwd=tmp)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.split(), [str(package / "libovimar.so.1"), "100.0"])

    def test_missing_library_says_what_was_tried(self):
        with tempfile.TemporaryDirectory() as tmp:
            package = self.copy_of_package(tmp)
            result = self.run_python(self.environment(OVIMAR_LIBRARY=None), cwd=tmp)
        if result.returncode == 0:
            self.skipTest("a system copy is installed: %s" % result.stdout.split()[0])
        self.assertIn(
            "libovimar not found; tried:\n"
            "  OVIMAR_LIBRARY: not set\n"
            "  next to the package (%s): no such file\n"
            "  the system loader (libovimar.so.1): " % (package / "libovimar.so.1"), result.stderr)
        self.assertTrue(result.stderr.rstrip().endswith("Set OVIMAR_LIBRARY to the path of libovimar.so.1."))


if __name__ == "__main__":
    unittest.main()
