#!/usr/bin/env python3
"""The batch workflow against someone who can write the report folder or
hand over a forged report: removals that a link swapped in meanwhile cannot
turn outside the report folder, one writer at a time, approve writing only
images and only the named item, names of any length, and inputs of bounded
size.

The loops that race (swaps, two writers) run for a few seconds each.

Usage: workflow_hardening_test.py HOST
"""
import ctypes
import fcntl
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from image_files import changed, pattern, png_bytes

HOST = None
SANITIZED = False  # an AddressSanitizer build: an address space limit cannot apply to it
PASS, FAIL, ERROR = 0, 1, 2


def image(seed, size=8):
    return png_bytes(size, size, pattern(size, size, seed))


OLD, NEW = image(1), image(2)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, **kw):
    return subprocess.run([HOST, *args], capture_output=True, timeout=120, **kw)


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def files_under(root):
    out = set()
    for d, _, names in os.walk(root):
        for n in names:
            out.add(os.path.relpath(os.path.join(d, n), root))
    return out


def manifest_files(rep):
    """The manifest's files (plain names here, so their escaped spelling is the name) and itself."""
    with open(os.path.join(rep, "ovimar-manifest.json"), encoding="utf-8") as f:
        return set(json.load(f)["files"]) | {"ovimar-manifest.json"}


def contents(root):
    return {f: read(os.path.join(root, f)) for f in files_under(root)}


_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD = -100
_RENAME_EXCHANGE = 2


def exchange(a, b):
    """renameat2(RENAME_EXCHANGE): the two names swap what they hold, atomically."""
    return _libc.renameat2(_AT_FDCWD, a.encode(), _AT_FDCWD, b.encode(), _RENAME_EXCHANGE) == 0


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ovimar-hardening-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def suite(self, name, items, changed_items=()):
        """Trees name/expected and name/actual: each item an image, those in changed_items differing."""
        exp, act = self.path(name, "expected"), self.path(name, "actual")
        for i, item in enumerate(items):
            write(os.path.join(exp, item), image(i))
            write(os.path.join(act, item), image(i + 100) if item in changed_items else image(i))
        return exp, act


# ---- removals under a swap ---------------------------------------------------------------------------


class RemovalTest(Base):
    """The earlier report lists images/*/sub/...; the next run removes them."""

    VICTIMS = ["sub/v%02d.png" % i for i in range(12)] + ["sub/inner/w.png"]

    def earlier_report(self, rep):
        exp, act = self.suite("first", self.VICTIMS, self.VICTIMS)
        r = run("batch", exp, act, "--report", rep, "--quiet", "-j", "2")
        self.assertEqual(r.returncode, FAIL, r.stderr)
        # A stale temporary file (of an ended process) the next run sweeps.
        write(os.path.join(rep, "images/expected/sub", ".ovimar-tmp.0123456789abcdef.%s.%d" % (
            socket.gethostname(), dead_pid())), b"partial")

    def outside(self):
        """A folder outside the report with the names the link leads to, which must all survive."""
        out = self.path("outside")
        shutil.rmtree(out, ignore_errors=True)
        for v in self.VICTIMS:
            write(os.path.join(out, v[len("sub/"):]), b"keep me")
            write(os.path.join(out, v[len("sub/"):] + ".png"), b"keep me")
        write(os.path.join(out, ".ovimar-tmp.0123456789abcdef.%s.%d" % (socket.gethostname(), dead_pid())), b"keep")
        return out

    def second_run(self, rep):
        """A run that writes nothing under images/, so it goes on to remove the earlier report."""
        exp, act = self.path("empty", "expected"), self.path("empty", "actual")
        os.makedirs(exp, exist_ok=True)
        os.makedirs(act, exist_ok=True)
        return run("batch", exp, act, "--report", rep, "--quiet", "--allow-empty")

    def test_a_link_at_each_component_leads_nowhere(self):
        # Each folder on the way to a listed file replaced by a link to a
        # copy of it outside the report folder: the copy keeps every file.
        for component in ["images", "images/expected", "images/expected/sub", "images/diff/sub/inner"]:
            with self.subTest(component=component):
                slug = component.replace("/", "-")
                rep = self.path("rep-" + slug)
                self.earlier_report(rep)
                target = self.path("outside-" + slug)
                shutil.copytree(os.path.join(rep, component), target)
                for f in files_under(target):
                    write(os.path.join(target, f), b"keep me")
                shutil.rmtree(os.path.join(rep, component))
                os.symlink(target, os.path.join(rep, component))
                before = contents(target)
                r = self.second_run(rep)
                self.assertEqual(r.returncode, PASS, r.stderr)
                self.assertEqual(contents(target), before)
                self.assertTrue(os.path.islink(os.path.join(rep, component)))

    def test_a_swap_loop_while_a_batch_cleans_up(self):
        # images/expected/sub and a link beside it swap places in a loop
        # while the next run removes the earlier report: whatever the moment,
        # nothing outside the report folder goes.
        runs, seconds = 0, 4.0
        start = time.monotonic()
        while time.monotonic() - start < seconds or runs < 5:
            rep = self.path("rep-swap")
            shutil.rmtree(rep, ignore_errors=True)
            self.earlier_report(rep)
            out = self.outside()
            before = contents(out)
            for side in ("expected", "diff"):
                os.symlink(out, os.path.join(rep, "images", side, "lnk"))
            stop = threading.Event()

            def swap():
                pairs = [(os.path.join(rep, "images", s, "sub"), os.path.join(rep, "images", s, "lnk"))
                         for s in ("expected", "diff")]
                while not stop.is_set():
                    for a, b in pairs:
                        exchange(a, b)

            t = threading.Thread(target=swap)
            t.start()
            r = self.second_run(rep)
            stop.set()
            t.join()
            runs += 1
            self.assertIn(r.returncode, (PASS, ERROR), r.stderr)
            self.assertEqual(contents(out), before, "run %d deleted a file outside the report folder" % runs)

    def test_merge_reports_out_dir_walks_the_same_way(self):
        rep = self.path("merged")
        exp, act = self.suite("shard", ["a.png"], ["a.png"])
        shard = self.path("shard-report")
        self.assertEqual(run("batch", exp, act, "--report", shard, "--quiet").returncode, FAIL)
        # The merged report's earlier files live under images/expected/sub.
        self.earlier_report(rep)
        out = self.outside()
        before = contents(out)
        shutil.rmtree(os.path.join(rep, "images/expected/sub"))
        os.symlink(out, os.path.join(rep, "images/expected/sub"))
        r = run("merge-reports", rep, shard)
        self.assertEqual(r.returncode, FAIL, r.stderr)
        self.assertEqual(contents(out), before)


# ---- one writer at a time ------------------------------------------------------------------------------


class WriterTest(Base):
    def slow_suite(self, name, count=150):
        items = ["p%03d.png" % i for i in range(count)]
        return self.suite(name, items, items[::3])

    def test_two_batches_started_together(self):
        a = self.slow_suite("A")
        b = self.slow_suite("B")
        rep = self.path("rep")
        for attempt in range(12):
            pa = subprocess.Popen([HOST, "batch", *a, "--report", rep, "--quiet", "-j", "2"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.005 * (attempt % 4))
            pb = subprocess.Popen([HOST, "batch", *b, "--report", rep, "--quiet", "-j", "2"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            outs = {}
            for name, p in (("A", pa), ("B", pb)):
                _, err = p.communicate(timeout=120)
                outs[name] = (p.returncode, err.decode(), p.pid)
            refused = [n for n, (rc, err, _) in outs.items() if rc == ERROR and "is writing the report folder" in err]
            ran = [n for n, (rc, _, _) in outs.items() if rc == FAIL]
            self.assertEqual((len(ran), len(refused)), (1, 1), "attempt %d: %s" % (attempt, outs))
            winner, loser = ran[0], refused[0]
            # The other process is named where the system tells it.
            named = re.search(r"another ovimar (\(process (\d+)\) |process )is writing the report folder",
                              outs[loser][1])
            self.assertTrue(named, outs[loser][1])
            if named.group(2):
                self.assertEqual(int(named.group(2)), outs[winner][2])
            with open(os.path.join(rep, "report.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f)["actual_dir"], (a if winner == "A" else b)[1])
            # Nothing in the folder but what the manifest lists.
            self.assertEqual(files_under(rep), manifest_files(rep))
        # The next run is not refused.
        r = run("batch", *a, "--report", rep, "--quiet")
        self.assertEqual(r.returncode, FAIL, r.stderr)

    def test_every_writer_is_refused_while_another_holds_the_folder(self):
        exp, act = self.suite("t", ["a.png", "b.png"], ["a.png"])
        rep, rep2 = self.path("rep"), self.path("rep2")
        self.assertEqual(run("batch", exp, act, "--report", rep, "--quiet").returncode, FAIL)
        merged = self.path("merged")
        os.makedirs(merged)
        cases = [
            (rep, ["batch", exp, act, "--report", rep], "is writing the report folder"),
            (merged, ["merge-reports", merged, rep], "is writing the report folder"),
            (exp, ["batch", exp, act, "--report", rep2, "--update"], "is updating the baseline tree"),
            (exp, ["approve", rep, "--expected", exp, "a.png"], "is updating the baseline tree"),
        ]
        for held, args, words in cases:
            with self.subTest(args=args[0], held=os.path.basename(held)):
                before = contents(exp)
                fd = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    r = run(*args)
                finally:
                    os.close(fd)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertIn("another ovimar (process %d) %s" % (os.getpid(), words), r.stderr.decode())
                self.assertEqual(contents(exp), before)
                self.assertFalse(os.path.exists(rep2), "a refused run leaves no report folder it made")
        # Once the lock is gone, each runs; no lock file was left in any folder.
        self.assertEqual(run("approve", rep, "--expected", exp, "a.png").returncode, PASS)
        self.assertEqual(files_under(exp), {"a.png", "b.png"})

    def test_a_killed_run_leaves_no_lock(self):
        a = self.slow_suite("A", 300)
        rep = self.path("rep")
        for delay in (0.05, 0.15, 0.3):
            p = subprocess.Popen([HOST, "batch", *a, "--report", rep, "--quiet", "-j", "4"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            p.send_signal(signal.SIGKILL)
            p.wait()
            r = run("batch", *a, "--report", rep, "--quiet", "-j", "4")
            self.assertEqual(r.returncode, FAIL, r.stderr)

    def test_a_run_refused_before_writing_takes_back_only_the_folders_it_made(self):
        # The report folder and two parents are made to be locked; a run
        # that then stops (here: no actual image) removes those three and
        # nothing above them, where a file of the user's stays.
        exp, act = self.path("none", "expected"), self.path("none", "actual")
        os.makedirs(exp, exist_ok=True)
        os.makedirs(act, exist_ok=True)
        above = self.path("above")
        write(os.path.join(above, "notes.txt"), b"keep me")
        r = run("batch", exp, act, "--report", os.path.join(above, "x", "y", "rep"), "--quiet")
        self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertEqual(sorted(os.listdir(above)), ["notes.txt"])
        with open(os.path.join(above, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")


# ---- approve: forged reports and hostile names ---------------------------------------------------


class ApproveTest(Base):
    def report(self, items, changed_items):
        exp, act = self.suite("t", items, changed_items)
        rep = self.path("rep")
        r = run("batch", exp, act, "--report", rep, "--quiet", "--allow-new")
        self.assertIn(r.returncode, (PASS, FAIL), r.stderr)
        return exp, act, rep

    def forge(self, rep, edit):
        path = os.path.join(rep, "report.json")
        with open(path, encoding="utf-8") as f:
            j = json.load(f)
        edit(j)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(j, f)

    def test_forged_reports(self):
        junit = None

        def item_for(j, path, copy, data=None, status="failed"):
            src = data if data is not None else read(os.path.join(self.rep, copy))
            j["items"].append({**j["items"][0], "path": path, "status": status, "actual_image": copy,
                               "actual_image_sha256": hashlib.sha256(src).hexdigest()})

        cases = [
            # (item path, the copy it names, bytes to place there (None: a file the report has), --max-pixels, why)
            ("conftest.py", "junit.xml", None, None, "does not end in an image extension"),
            ("evil.png", "junit.xml", None, None, "is not an image ovimar decodes"),
            ("huge.png", "images/actual/huge.png", png_bytes(64, 64, pattern(64, 64)), "100",
             "more than --max-pixels 100"),
            ("cut.png", "images/actual/cut.png", NEW[:40], None, "is not an image ovimar decodes"),
        ]
        for path, copy, data, max_pixels, why in cases:
            with self.subTest(path=path):
                shutil.rmtree(self.tmp)
                os.makedirs(self.tmp)
                exp, act, self.rep = self.report(["a.png"], ["a.png"])
                if data is not None:
                    write(os.path.join(self.rep, copy), data)
                self.forge(self.rep, lambda j: item_for(j, path, copy, data))
                before = contents(exp)
                args = ["approve", self.rep, "--expected", exp, path] + (["--max-pixels", max_pixels] if max_pixels else [])
                r = run(*args)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertIn(why, r.stderr.decode())
                self.assertEqual(contents(exp), before)
                # The item still named by the real report is approved as before.
                self.assertEqual(run("approve", self.rep, "--expected", exp, "a.png").returncode, PASS)

    def test_a_large_copy_is_streamed_not_read_whole(self):
        exp, act, rep = self.report(["a.png"], ["a.png"])
        copy = os.path.join(rep, "images/actual/a.png")
        with open(copy, "r+b") as f:
            f.truncate(1 << 30)  # a sparse gigabyte that no longer matches the recorded hash
        limit = None
        if not SANITIZED:
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
        r = subprocess.run([HOST, "approve", rep, "--expected", exp, "a.png"], capture_output=True, timeout=120,
                           preexec_fn=limit)
        self.assertEqual(r.returncode, ERROR, r.stderr)
        self.assertIn("does not match the SHA-256", r.stderr.decode())
        self.assertEqual(read(os.path.join(exp, "a.png")), image(0))
        self.assertEqual(files_under(exp), {"a.png"})

    def test_a_newline_in_a_name(self):
        # "a\nb.png" beside "ab.png": every way of naming the first changes it alone.
        names = ["a\nb.png", "ab.png", "100%.png"]
        exp, act, rep = self.report(names, names)
        listed = run("approve", rep)
        self.assertEqual(listed.returncode, PASS)
        self.assertEqual(listed.stdout.decode().splitlines(), ["100%25.png", "a%0Ab.png", "ab.png"])
        self.assertIn("--escaped --from", listed.stderr.decode())
        ways = [
            ("the escaped argument", ["--escaped", "a%0Ab.png"], None),
            ("the list's line, through --from", ["--escaped", "--from", "-"], b"a%0Ab.png\n"),
        ]
        for label, args, stdin in ways:
            with self.subTest(way=label):
                target = self.path("exp-" + label.split()[1])
                shutil.copytree(exp, target)
                r = run("approve", rep, "--expected", target, *args, input=stdin)
                self.assertEqual(r.returncode, PASS, r.stderr)
                self.assertEqual(read(os.path.join(target, "a\nb.png")), read(os.path.join(act, "a\nb.png")))
                self.assertEqual(read(os.path.join(target, "ab.png")), read(os.path.join(exp, "ab.png")))
                self.assertEqual(read(os.path.join(target, "100%.png")), read(os.path.join(exp, "100%.png")))
        # A '%' of a plain name: as it is without --escaped, as %25 with it.
        for args in (["100%.png"], ["--escaped", "100%25.png"]):
            target = self.path("exp-pct-%d" % len(args))
            shutil.copytree(exp, target)
            r = run("approve", rep, "--expected", target, *args)
            self.assertEqual(r.returncode, PASS, r.stderr)
            self.assertEqual(read(os.path.join(target, "100%.png")), read(os.path.join(act, "100%.png")))
            self.assertEqual(read(os.path.join(target, "ab.png")), read(os.path.join(exp, "ab.png")))
        r = run("approve", rep, "--expected", exp, "--escaped", "100%.png")
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("is not in the escaped spelling", r.stderr.decode())

    def test_stale_temporary_files_of_approve(self):
        exp, act, rep = self.report(["d/a.png", "d/b.png"], ["d/a.png", "d/b.png"])
        host = socket.gethostname()
        stale = ".ovimar-tmp.0123456789abcdef.%s.%d" % (host, dead_pid())
        live = ".ovimar-tmp.fedcba9876543210.%s.%d" % (host, os.getpid())
        for n in (stale, live):
            write(os.path.join(exp, "d", n), b"partial")
        r = run("approve", rep, "--expected", exp, "d/a.png")
        self.assertEqual(r.returncode, PASS, r.stderr)
        self.assertEqual(files_under(exp), {"d/a.png", "d/b.png", "d/" + live})
        # A killed approve leaves only its temporary file, which the next removes.
        p = subprocess.Popen(["sleep", "0"])
        p.wait()
        write(os.path.join(exp, "d", ".ovimar-tmp.0123456789abcdef.%s.%d" % (host, p.pid)), b"partial")
        self.assertEqual(run("approve", rep, "--expected", exp, "d/b.png").returncode, PASS)
        self.assertEqual(files_under(exp), {"d/a.png", "d/b.png", "d/" + live})


# ---- long names ------------------------------------------------------------------------------------


class LongNameTest(Base):
    def test_a_255_byte_name_goes_all_the_way(self):
        for name in ["x" * 251 + ".png", "é" * 125 + "x.png"]:
            with self.subTest(length=len(name.encode())):
                shutil.rmtree(self.tmp)
                os.makedirs(self.tmp)
                self.assertEqual(len(name.encode()), 255)
                other = "y" * 251 + ".png"
                exp, act = self.suite("t", ["d/" + name, "d/" + other, "d/new.png"], ["d/" + name, "d/" + other])
                os.remove(os.path.join(exp, "d/new.png"))
                rep = self.path("rep")
                r = run("batch", exp, act, "--report", rep, "--quiet")
                self.assertEqual(r.returncode, FAIL, r.stderr)
                with open(os.path.join(rep, "report.json"), encoding="utf-8") as f:
                    items = {i["path"]: i for i in json.load(f)["items"]}
                item = items["d/" + name]
                self.assertEqual(item["status"], "failed", item)
                for key in ("expected_image", "actual_image", "diff_image", "overlay_image", "thumb_image"):
                    self.assertTrue(os.path.isfile(os.path.join(rep, item[key])), (key, item[key]))
                    self.assertLessEqual(len(os.path.basename(item[key]).encode()), 255)
                self.assertNotEqual(items["d/" + other]["diff_image"], item["diff_image"])
                self.assertNotEqual(items["d/" + other]["thumb_image"], item["thumb_image"])
                # Updated by --update (the new item too), then approved.
                r = run("batch", exp, act, "--report", self.path("rep2"), "--quiet", "--update")
                self.assertEqual(r.returncode, PASS, r.stderr)
                self.assertEqual(read(os.path.join(exp, "d", name)), read(os.path.join(act, "d", name)))
                write(os.path.join(exp, "d", name), image(7))
                r = run("approve", rep, "--expected", exp, "d/" + name)
                self.assertEqual(r.returncode, PASS, r.stderr)
                self.assertEqual(read(os.path.join(exp, "d", name)), read(os.path.join(act, "d", name)))
                self.assertEqual(files_under(os.path.join(exp, "d")), {name, other, "new.png"})


# ---- oversized inputs -----------------------------------------------------------------------------------


class InputTest(Base):
    def test_oversized_inputs(self):
        exp, act = self.suite("t", ["a.png"], ["a.png"])
        big = self.path("big.json")
        with open(big, "wb") as f:
            f.write(b'{"version":1,"masks":[]}')
            f.truncate((16 << 20) + 1)
        long_glob = self.path("glob.json")
        write(long_glob, json.dumps({"version": 1, "masks": [{"glob": "*" * 4097, "rects": []}]}).encode())
        cases = [
            (["--masks", "/dev/zero"], "--masks '/dev/zero': it is not a regular file"),
            (["--masks", big], "is larger than 16 MiB"),
            (["--masks", long_glob], "masks[0]: \"glob\" is longer than 4096 bytes"),
        ]
        for args, message in cases:
            with self.subTest(args=args[1]):
                r = run("batch", exp, act, "--report", self.path("rep"), "--quiet", *args)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertIn(message, r.stderr.decode())
        # A glob at the limit, against a long path, costs no table of both lengths.
        ok = self.path("ok.json")
        write(ok, json.dumps({"version": 1, "masks": [{"glob": "**/" + "*" * 4093, "rects": [
            {"x": 0, "y": 0, "width": 2, "height": 2}]}]}).encode())
        r = run("batch", exp, act, "--report", self.path("rep"), "--quiet", "--masks", ok)
        self.assertEqual(r.returncode, FAIL, r.stderr)

    def test_oversized_and_forged_records(self):
        exp, act = self.suite("t", ["a.png"], ["a.png"])
        rep = self.path("rep")
        self.assertEqual(run("batch", exp, act, "--report", rep, "--quiet").returncode, FAIL)
        record = os.path.join(rep, "report.json")
        original = read(record)
        j = json.loads(original)
        for count, index in ((4294967298, 2), (2, 4294967298), (-1, 1), (1000001, 1)):
            with self.subTest(count=count, index=index):
                j["shard"] = {"index": index, "count": count}
                write(record, json.dumps(j).encode())
                r = run("merge-reports", self.path("merged"), rep)
                self.assertEqual(r.returncode, ERROR, r.stderr)
                self.assertIn("shard %d/%d is out of range" % (index, count), r.stderr.decode())
        os.remove(record)
        os.mkfifo(record)
        r = run("approve", rep)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("report.json' is not a regular file", r.stderr.decode())
        os.remove(record)
        with open(record, "wb") as f:
            f.write(original)
            f.truncate((1 << 30) + 1)
        r = run("approve", rep)
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("is larger than 1 GiB", r.stderr.decode())

    def test_a_load_failure_without_a_reason(self):
        # A zlib block of the reserved type 3: the decoder gives no reason.
        import struct
        import zlib

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        bad = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", b"\x78\x01\x07\x00\x00\x00\x00") + chunk(b"IEND", b""))
        exp, act = self.suite("t", ["a.png"])
        write(os.path.join(act, "a.png"), bad)
        r = run("compare", os.path.join(exp, "a.png"), os.path.join(act, "a.png"))
        self.assertEqual(r.returncode, ERROR)
        message = r.stderr.decode()
        self.assertIn("': (null) (the decoder stopped without giving a reason", message)
        self.assertEqual(message.count("(null)"), 1, message)
        r = run("batch", exp, act, "--report", self.path("rep"), "--quiet")
        self.assertEqual(r.returncode, FAIL, r.stderr)
        with open(self.path("rep", "report.json"), encoding="utf-8") as f:
            item = json.load(f)["items"][0]
        self.assertIn("(null) (the decoder stopped without giving a reason", item["error"])

    def test_update_with_an_empty_scope(self):
        exp, act = self.suite("t", ["a.png"], ["a.png"])
        r = run("batch", exp, act, "--report", self.path("rep"), "--update=")
        self.assertEqual(r.returncode, ERROR)
        self.assertIn("--update: nothing is given after '='", r.stderr.decode())
        self.assertEqual(read(os.path.join(exp, "a.png")), image(0))
        self.assertFalse(os.path.exists(self.path("rep")))

    def test_a_worker_out_of_memory_says_so(self):
        if SANITIZED:
            self.skipTest("an address space limit does not apply under AddressSanitizer")
        exp, act = self.suite("t", ["a.png"], ["a.png"])
        # A 6000 x 6000 pair needs more memory than the limit leaves a worker.
        write(os.path.join(exp, "big.png"), self.large_png(6000))
        write(os.path.join(act, "big.png"), self.large_png(6000, 1))
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        r = subprocess.run([HOST, "batch", exp, act, "--report", self.path("rep"), "--quiet", "-j", "1"],
                           capture_output=True, timeout=120, preexec_fn=limit)
        self.assertEqual(r.returncode, FAIL, r.stderr)
        with open(self.path("rep", "report.json"), encoding="utf-8") as f:
            items = {i["path"]: i for i in json.load(f)["items"]}
        self.assertEqual(items["big.png"]["status"], "error", items["big.png"])
        self.assertNotIn("ended with status", items["big.png"]["error"])
        self.assertIn("memory", items["big.png"]["error"].lower())
        self.assertEqual(items["a.png"]["status"], "failed")

    @staticmethod
    def large_png(size, seed=0):
        """A size x size RGBA PNG of one colour, compressed row by row."""
        import struct
        import zlib
        z = zlib.compressobj(9)
        row = b"\0" + bytes([seed, 0, 0, 255]) * size
        raw = b"".join(z.compress(row) for _ in range(size)) + z.flush()

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", raw) + chunk(b"IEND", b""))


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv.pop(1))
    SANITIZED = b"__asan_init" in read(HOST)
    unittest.main(verbosity=2)
