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
