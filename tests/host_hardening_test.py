#!/usr/bin/env python3
"""The host facing hostile input: standard input counts as the file it is
redirected from, forged headers meet a pixel limit by default, an option
never takes the next option as its value, the report folder is checked
before anything is compared, a stopped worker cannot hang a batch, and a
failed write of the difference image says why.

Usage: host_hardening_test.py HOST [READ_LOG_LIBRARY]

READ_LOG_LIBRARY (tests/read_log.c) is preloaded into the host to log
the image files it reads and, with OVIMAR_READ_STOP, to stop a batch worker on one
item; the cases that need it are skipped without it (a sanitized host
cannot take a preloaded library).
"""
import json
import os
import pty
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from image_files import changed, pattern, png_bytes

HOST = None
PRELOAD = None

LIMIT = 16384 * 16384


# ---- forged headers: each format declaring width x height, with next to
# no data behind the header ---------------------------------------------------

def png_header(w, h):
    def chunk(kind, data):
        import zlib
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    # 8-bit grey: stb's header reader refuses RGBA canvases over 2^30
    # bytes. It reads on to the first IDAT chunk (an empty one here).
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", b""))


def bmp_header(w, h):
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, 0, 0, 0, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + 16, 0, 0, 14 + 40) + info + b"\0" * 16


def gif_header(w, h):
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0) + b"\0" * 8


def jpeg_header(w, h):
    sof = struct.pack(">HBHHB", 11, 8, h, w, 1) + bytes([1, 0x11, 0])
    return b"\xff\xd8" + b"\xff\xc0" + sof + b"\0" * 8


def psd_header(w, h):
    return b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, h, w, 8, 3) + b"\0" * 16


def pic_header(w, h, bits=8):
    packet = bytes([0, bits, 0, 0xF0])  # the last packet: 8 bits, uncompressed, RGBA
    return b"\x53\x80\xF6\x34" + b"\0" * 84 + b"PICT" + struct.pack(">HH", w, h) + b"\0" * 8 + packet + b"\0" * 16


def pnm_header(w, h):
    return b"P6\n%d %d\n255\n" % (w, h) + b"\0" * 16


def hdr_header(w, h):
    return b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w) + b"\0" * 16


def tga_header(w, h):
    # The 18 bytes of a TGA header and nothing else.
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)


FORGED = [("png", png_header), ("bmp", bmp_header), ("gif", gif_header), ("jpg", jpeg_header),
          ("psd", psd_header), ("pic", pic_header), ("pnm", pnm_header), ("hdr", hdr_header),
          ("tga", tga_header)]


class HardeningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-hardening-test-")
        base = pattern(64, 48)
        for name, px in {"base.png": base, "ten.png": changed(base, 10)}.items():
            cls.write(name, png_bytes(64, 48, px))
        cls.write("garbage.png", b"not an image at all")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def write(cls, rel, data):
        path = os.path.join(cls.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def f(self, name):
        return os.path.join(self.tmp, name)

    def scratch(self, name):
        path = os.path.join(self.tmp, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run_host(self, *args, stdin=None, cwd=None, env=None, preexec=None, timeout=60):
        return subprocess.run([HOST, *args], stdin=stdin, capture_output=True, cwd=cwd, env=env,
                              preexec_fn=preexec, timeout=timeout)

    def with_read_log(self, log, **extra):
        if not PRELOAD:
            self.skipTest("no read-log library to preload (a sanitized build)")
        return dict(os.environ, LD_PRELOAD=PRELOAD, OVIMAR_READ_LOG=log, **extra)

    # ---- standard input is an input ------------------------------------------

    def test_output_is_the_file_standard_input_reads(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        target = self.write("stdin/target.png", png_bytes(64, 48, pattern(64, 48, seed=5)))
        link = self.f("stdin/link.png")
        hard = self.f("stdin/hard.png")
        os.symlink(target, link)
        os.link(target, hard)
        with open(target, "rb") as fh:
            before = fh.read()
        cases = [
            ("diff - B A < A", ["diff", "-", ten, target], target),
            ("diff A - B < B", ["diff", base, "-", target], target),
            ("diff - B B < B (B also named)", ["diff", "-", target, target], target),
            ("through a symbolic link to it", ["diff", "-", ten, link], target),
            ("through a hard link to it", ["diff", "-", ten, hard], target),
            ("compare --diff onto it", ["compare", "-", ten, "--diff", target], target),
            ("diff /dev/stdin B A < A", ["diff", "/dev/stdin", ten, target], target),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                with open(stdin, "rb") as fh:
                    r = self.run_host(*args, stdin=fh)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr.decode(), r"^ovimar: refusing to write the difference image to '.*': it is "
                                                    r"the input")
                with open(target, "rb") as fh:
                    self.assertEqual(fh.read(), before, "the input is left as it was")
        # Another file is written, and standard input from a pipe has no
        # file to protect.
        out = self.f("stdin/out.png")
        with open(target, "rb") as fh:
            r = self.run_host("diff", "-", ten, out, stdin=fh)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([HOST, "diff", "-", ten, out], input=before, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    # ---- the default pixel limit ------------------------------------------------

    def test_default_pixel_limit_on_forged_headers(self):
        garbage = self.f("garbage.png")
        sizes = [("below", 16384, 16383), ("at", 16384, 16384), ("above", 16385, 16384)]
        for ext, header in FORGED:
            for where, w, h in sizes:
                with self.subTest(ext=ext, where=where):
                    forged = self.write("forged/%s-%s.%s" % (where, ext, ext), header(w, h))
                    # The library opens the first input first: with garbage
                    # there, an image the host lets through is never decoded.
                    r = self.run_host("stats", garbage, forged)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    err = r.stderr.decode()
                    if where != "above":
                        self.assertRegex(err, r"^ovimar: Failed to load '.*garbage\.png'")
                    else:
                        self.assertEqual(
                            err, "ovimar: refusing '%s': it declares %dx%d = %d pixels, more than the default limit "
                                 "of %d (16384 x 16384); --max-pixels N sets another limit, --max-pixels 0 none\n"
                                 % (forged, w, h, w * h, LIMIT))

        # A PIC file whose channel packets stb's header reader refuses: its
        # decoder would still allocate and fill the whole canvas first.
        forged = self.write("forged/above-packets.pic", pic_header(32768, 16144, bits=16))
        r = self.run_host("stats", forged, garbage)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("it declares 32768x16144 = 529006592 pixels", r.stderr.decode())

    def test_pixel_limit_commands_and_options(self):
        base, garbage = self.f("base.png"), self.f("garbage.png")
        tga = self.write("limit/huge.tga", tga_header(65535, 65535))
        out = self.f("limit/out.bmp")
        refused = r"refusing '.*huge\.tga': it declares 65535x65535 = 4294836225 pixels, more than the default"
        for command in (["compare"], ["similarity"], ["stats"], ["perceptual"], ["diff", "OUT"]):
            with self.subTest(command[0]):
                args = [command[0], base, tga] + [out for _ in command[1:]]
                r = self.run_host(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr.decode(), refused)
        self.assertFalse(os.path.exists(out), "an 18-byte header makes no difference image")
        cases = [
            ("--max-pixels 0 lifts the limit", ["stats", garbage, tga, "--max-pixels", "0"], r"Failed to load '.*garbage"),
            ("a lower one", ["stats", base, base, "--max-pixels", "3071"], r"more than --max-pixels 3071"),
            ("an unreadable header goes to the library by default", ["stats", garbage, base],
             r"^ovimar: Failed to load '.*garbage\.png': Image not of any known type, or corrupt\n$"),
            ("and is refused under --max-pixels N", ["stats", garbage, base, "--max-pixels", str(LIMIT)],
             r"its size cannot be read from its header"),
            # Even without a pixel limit, no BMP over 2 GiB is attempted.
            ("the BMP canvas", ["diff", tga, tga, out, "--max-pixels", "0"],
             r"^ovimar: cannot write the difference image '.*out\.bmp' as BMP: the canvas is 65535x65535 and a BMP "
             r"file holds at most 2 GiB \(write \.png\)\n$"),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                r = self.run_host(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr.decode(), err)
        self.assertFalse(os.path.exists(out))

        # batch: an error item, and the limit applied is recorded.
        trees = self.scratch("limit-batch")
        for side in ("expected", "actual"):
            os.makedirs(os.path.join(trees, side))
            shutil.copy(base, os.path.join(trees, side, "fine.png"))
            shutil.copy(tga, os.path.join(trees, side, "huge.tga"))
        for extra, recorded in (([], LIMIT), (["--max-pixels", "100000"], 100000)):
            report = os.path.join(trees, "report")
            r = self.run_host("batch", os.path.join(trees, "expected"), os.path.join(trees, "actual"),
                              "--report", report, "--quiet", *extra)
            self.assertEqual(r.returncode, 1, r.stderr)
            with open(os.path.join(report, "report.json")) as fh:
                j = json.load(fh)
            items = {it["path"]: it for it in j["items"]}
            self.assertEqual(items["fine.png"]["status"], "passed")
            self.assertEqual(items["huge.tga"]["status"], "error")
            self.assertIn("declares 65535x65535", items["huge.tga"]["error"])
            self.assertEqual(j["options"]["max_pixels"], recorded)

    # ---- strict options -----------------------------------------------------------

    def test_an_option_never_takes_the_next_option_as_its_value(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        trees = self.scratch("swallow")
        for side in ("E", "A"):
            os.makedirs(os.path.join(trees, side))
            shutil.copy(base, os.path.join(trees, side, "x.png"))
        E, A = os.path.join(trees, "E"), os.path.join(trees, "A")
        paths = os.path.join(trees, "paths.txt")
        with open(paths, "w") as fh:
            fh.write("x.png\n")
        cases = [
            (["compare", base, ten, "--diff", "--diff-on-failure"], "--diff", "--diff-on-failure"),
            (["compare", base, ten, "--diff", "--perceptual"], "--diff", "--perceptual"),
            (["compare", base, ten, "--max-pixels", "--perceptual"], "--max-pixels", "--perceptual"),
            (["compare", base, ten, "--max-diff-pixels", "--allow-size-change"], "--max-diff-pixels", "--allow-size-change"),
            (["compare", base, ten, "--min-similarity", "--exact-similarity"], "--min-similarity", "--exact-similarity"),
            (["compare", base, ten, "--mask", "--perceptual"], "--mask", "--perceptual"),
            (["diff", base, ten, "--max-diff-ratio", "--fail-on-size-change", "out.png"], "--max-diff-ratio",
             "--fail-on-size-change"),
            (["perceptual", base, ten, "--min-similarity", "--fail-on-size-change"], "--min-similarity",
             "--fail-on-size-change"),
            (["batch", E, A, "--report", "--quiet"], "--report", "--quiet"),
            (["batch", E, A, "--report", "r", "-j", "--quiet"], "-j", "--quiet"),
            (["batch", E, A, "--report", "r", "--jobs", "--perceptual"], "--jobs", "--perceptual"),
            (["batch", E, A, "--report", "r", "--masks", "--quiet"], "--masks", "--quiet"),
            (["batch", E, A, "--report", "r", "--shard", "--quiet"], "--shard", "--quiet"),
            (["batch", E, A, "--report", "r", "--timeout", "--quiet"], "--timeout", "--quiet"),
            (["batch", E, A, "--report", "r", "--junit-attachment-base", "--quiet"], "--junit-attachment-base", "--quiet"),
            (["merge-reports", "out", "r", "--junit-attachment-base", "--help"], "--junit-attachment-base", "--help"),
            (["approve", "r", "--expected", "--from", paths], "--expected", "--from"),
            (["approve", "r", "--from", "--expected", E], "--from", "--expected"),
        ]
        for args, option, swallowed in cases:
            with self.subTest(" ".join(os.path.basename(a) for a in args)):
                cwd = self.scratch("swallow-cwd")
                r = self.run_host(*args, cwd=cwd)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr.decode(), r"^ovimar: %s needs a value: '%s' is an option, not its value"
                                 % (option, swallowed))
                self.assertEqual(os.listdir(cwd), [], "nothing is written")
        # A value missing at the end, and under --json.
        r = self.run_host("compare", base, ten, "--diff")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--diff needs a value", r.stderr.decode())
        r = self.run_host("compare", base, ten, "--json", "--max-pixels", "--perceptual")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(json.loads(r.stdout)["status"], "error")
        # Paths that begin with "-": ./-name, or the value joined with '='.
        cwd = self.scratch("dash-names")
        for args, written in ((["--diff", "./--diff-on-failure.png"], "--diff-on-failure.png"),
                              (["--diff=--joined.png"], "--joined.png"),
                              (["--diff", "./-x.png"], "-x.png")):
            with self.subTest(written):
                r = self.run_host("compare", base, ten, *args, cwd=cwd)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertTrue(os.path.isfile(os.path.join(cwd, written)))
        # Negative numbers are still values (and refused as such).
        r = self.run_host("compare", base, ten, "--max-diff-pixels", "-1")
        self.assertIn("--max-diff-pixels: '-1' is not a whole number", r.stderr.decode())

    # ---- the report folder, before anything is compared ---------------------------

    def test_report_folder_refused_before_comparing(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        root = self.scratch("report-first")
        for side, src in (("E", base), ("A", ten)):
            os.makedirs(os.path.join(root, side))
            shutil.copy(src, os.path.join(root, side, "x.png"))
        a_file = os.path.join(root, "a-file")
        with open(a_file, "w") as fh:
            fh.write("keep me\n")
        foreign = os.path.join(root, "foreign")
        os.makedirs(foreign)
        with open(os.path.join(foreign, "notes.txt"), "w") as fh:
            fh.write("mine\n")
        cases = [
            ("an existing file", a_file, r"the report folder '.*a-file' is not a folder"),
            ("below a file", os.path.join(a_file, "report"), r"Not a directory"),
            ("a place no folder can be made", "/proc/ovimar-report", r"cannot create the report folder"),
            ("a folder of something else", foreign, r"remove it or choose another --report folder"),
        ]
        for name, report, err in cases:
            with self.subTest(name):
                log = os.path.join(root, "reads.log")
                env = self.with_read_log(log) if PRELOAD else None
                r = self.run_host("batch", os.path.join(root, "E"), os.path.join(root, "A"), "--report", report,
                                  env=env)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr.decode(), r"^ovimar: .*" + err)
                self.assertNotIn("x.png", r.stderr.decode(), "no item was compared")
                if PRELOAD:
                    self.assertFalse(os.path.exists(log), "no image was read")
        with open(a_file) as fh:
            self.assertEqual(fh.read(), "keep me\n")
        self.assertEqual(os.listdir(foreign), ["notes.txt"])

    # ---- a batch that cannot hang ---------------------------------------------------

    def stopping_batch(self, name, count=3):
        root = self.scratch(name)
        for side in ("E", "A"):
            os.makedirs(os.path.join(root, side))
            for i in range(count):
                item = "stuck.png" if i == 1 else "item%d.png" % i
                shutil.copy(self.f("base.png"), os.path.join(root, side, item))
        return root

    def test_a_stopped_worker_is_an_error_item(self):
        root = self.stopping_batch("stopped")
        report = os.path.join(root, "report")
        # The preloaded library stops the worker (SIGSTOP) when it reaches
        # stuck.png: the item never finishes on its own. (The limit leaves
        # the other items room on a machine busy with other tests.)
        env = self.with_read_log(os.path.join(root, "reads.log"), OVIMAR_READ_STOP="stuck.png")
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(report, ignore_errors=True)
                r = self.run_host("batch", os.path.join(root, "E"), os.path.join(root, "A"), "--report", report,
                                  "--timeout", "2", "-j", jobs, env=env, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(b"3 items: 2 passed, 0 failed, 0 new, 0 missing, 1 error", r.stdout)
                self.assertIn("ovimar: error stuck.png: exceeded --timeout 2 s", r.stderr.decode())
                with open(os.path.join(report, "report.json")) as fh:
                    items = {it["path"]: it for it in json.load(fh)["items"]}
                self.assertEqual(items["stuck.png"]["status"], "error")
                self.assertEqual(items["stuck.png"]["error"], "exceeded --timeout 2 s")
                self.assertEqual([items[p]["status"] for p in ("item0.png", "item2.png")], ["passed", "passed"])
        for bad in ("-1", "nan", "1e10", "x"):
            with self.subTest(timeout=bad):
                r = self.run_host("batch", os.path.join(root, "E"), os.path.join(root, "A"), "--report", report,
                                  "--timeout", bad)
                self.assertEqual(r.returncode, 2)
                self.assertIn("--timeout: '%s'" % bad, r.stderr.decode())

    def test_the_progress_line_names_a_long_running_item(self):
        root = self.stopping_batch("slow-progress", count=2)
        env = self.with_read_log(os.path.join(root, "reads.log"), OVIMAR_READ_STOP="stuck.png")
        # Standard error on a terminal, where the progress line goes; the
        # item is named once it has run for more than 10 s.
        leader, follower = pty.openpty()
        p = subprocess.Popen([HOST, "batch", os.path.join(root, "E"), os.path.join(root, "A"), "--report",
                              os.path.join(root, "report"), "--timeout", "11.5", "-j", "1"],
                             stdout=subprocess.DEVNULL, stderr=follower, env=env)
        os.close(follower)
        seen = b""
        deadline = time.monotonic() + 30
        try:
            while b"running stuck.png" not in seen and time.monotonic() < deadline:
                ready, _, _ = select.select([leader], [], [], 1)
                if ready:
                    try:
                        seen += os.read(leader, 4096)
                    except OSError:
                        break
            p.wait(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            os.close(leader)
        self.assertRegex(seen.decode(errors="replace"), r"ovimar: 1/2 compared, 0 failing, .*, running stuck\.png \(1[01] s\)")
        self.assertEqual(p.returncode, 1)

    # ---- writing the difference image ---------------------------------------------

    def test_a_failed_write_says_why(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        root = self.scratch("write")
        full = os.path.join(root, "full.png")
        os.symlink("/dev/full", full)
        folder = os.path.join(root, "folder.png")
        os.makedirs(folder)
        wide = self.write("write/wide.png", png_header(70000, 1))
        cases = [
            ("a full device", ["diff", base, ten, full],
             r"^ovimar: Failed to write diff output file '.*full\.png': No space left on device\n$"),
            ("compare --diff to it", ["compare", base, ten, "--diff", full],
             r"ovimar: Failed to write diff output file '.*full\.png': No space left on device\n$"),
            ("a folder in the way", ["diff", base, ten, folder],
             r"^ovimar: cannot write the difference image '.*folder\.png': it is a folder\n$"),
            ("a JPEG wider than 65535", ["diff", wide, wide, os.path.join(root, "wide.jpg")],
             r"^ovimar: cannot write the difference image '.*wide\.jpg' as JPEG: the canvas is 70000x1 and JPEG "
             r"holds at most 65535 pixels a side \(write \.png\)\n$"),
        ]
        if os.geteuid() != 0:
            locked = os.path.join(root, "locked")
            os.makedirs(locked)
            os.chmod(locked, 0o555)
            cases.append(("a folder it may not write into", ["diff", base, ten, os.path.join(locked, "d.png")],
                          r"^ovimar: cannot write the difference image '.*d\.png': the folder '.*locked': "
                          r"Permission denied\n$"))
        for name, args, err in cases:
            with self.subTest(name):
                r = self.run_host(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr.decode(), err)
        self.assertFalse(os.path.exists(os.path.join(root, "wide.jpg")))

    def test_a_file_size_limit_fails_the_write_and_leaves_no_temporary_file(self):
        base, ten = self.f("base.png"), self.f("ten.png")
        root = self.scratch("fsize")
        out = os.path.join(root, "out.png")
        with open(out, "wb") as fh:
            fh.write(b"the old output\n")

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        for args in (["diff", base, ten, out], ["diff", base, ten, os.path.join(root, "new.png")]):
            with self.subTest(os.path.basename(args[-1])):
                r = self.run_host(*args, preexec=limited)
                self.assertEqual(r.returncode, 2, "the process is not killed by SIGXFSZ: %r" % r)
                self.assertRegex(r.stderr.decode(), r"^ovimar: Failed to write diff output file '.*': File too large "
                                                    r"\(the file size limit, ulimit -f, is 1024 bytes\)\n$")
                self.assertEqual(sorted(os.listdir(root)), ["out.png"], "no temporary file is left")
        with open(out, "rb") as fh:
            self.assertEqual(fh.read(), b"the old output\n")

    def test_out_of_memory_while_encoding(self):
        # A 2048 x 2048 noisy picture, compared with a tiny one: the two
        # canvases decode under an address-space limit at which the PNG
        # encoder's buffers no longer fit. The limit is searched for, as the
        # host's own mappings differ from build to build.
        import random
        import zlib
        rnd = random.Random(7)
        w = h = 2048
        raw = b"".join(b"\0" + rnd.randbytes(w) for _ in range(h))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        big = self.write("oom/big.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
                         + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))
        out = self.f("oom/out.png")

        def limit(n):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (n, n))
        probe = self.run_host("--version", preexec=limit(1 << 30))
        if probe.returncode != 0:
            self.skipTest("the host does not run under an address-space limit (a sanitized build)")
        messages = []
        for mb in range(16, 400, 2):
            r = self.run_host("diff", big, self.f("base.png"), out, preexec=limit(mb << 20))
            err = r.stderr.decode()
            messages.append((mb, r.returncode, err))
            if r.returncode == 0 or "Failed to write diff output file" in err:
                break
        self.assertEqual(r.returncode, 2, messages)
        self.assertRegex(err, r"^ovimar: Failed to write diff output file '.*out\.png': the encoder may have run out "
                              r"of memory\n$")
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv[1])
    PRELOAD = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    del sys.argv[1:]
    unittest.main(verbosity=2)
