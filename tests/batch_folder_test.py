#!/usr/bin/env python3
"""The report folder of ovimar batch and merge-reports: what it may hold
beforehand, what a run removes and keeps (by the manifest), what it refuses,
links on the way in and out, file size limits and runs killed at different
moments. Each case is a row: what is in the report folder beforehand, the
command, an interruption, then the exit status, the files that must survive
byte for byte, the files that must and must not exist, and what standard
error says.

Usage: batch_folder_test.py HOST   (or OVIMAR_HOST=HOST pytest batch_folder_test.py)
"""
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from image_files import png_bytes

HOST = os.environ.get("OVIMAR_HOST") and os.path.abspath(os.environ["OVIMAR_HOST"])
MANIFEST = "ovimar-manifest.json"
RECORDS = ("report.json", "junit.xml", "index.html")



def untimed(record):
    """A report record without the items' times, which differ from run to run."""
    record = re.sub(rb'"time": ?[0-9.e+-]+', b'"time": 0', record)
    return re.sub(rb'time="[0-9.]+"', b'time="0"', record)

def pattern(width, height, seed=0):
    return [[((x * 7 + seed) % 200 + 20, (y * 5 + seed * 3) % 200 + 20, (x * y + seed) % 200 + 20, 255)
             for x in range(width)] for y in range(height)]


def changed(pixels, count=3):
    out = [list(row) for row in pixels]
    for i in range(count):
        out[(i * 7) % len(out)][(i * 11) % len(out[0])] = (255, 0, 0, 255)
    return out


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_suite(root, pairs):
    """pairs: {path: (expected pixels or None, actual pixels or None)}."""
    for side in ("expected", "actual"):
        os.makedirs(os.path.join(root, side), exist_ok=True)
    for path, sides in pairs.items():
        for side, px in zip(("expected", "actual"), sides):
            if px is not None:
                put(os.path.join(root, side, path), png_bytes(len(px[0]), len(px), px))
    return os.path.join(root, "expected"), os.path.join(root, "actual")


def files_under(root):
    """Every file and link under root, relative, sorted."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(found)


def temp_name(name, host=None, pid=None):
    host = "".join(c if c.isalnum() or c in "._-" else "_" for c in (host or socket.gethostname()))
    return f"{name}.ovimar-tmp.{host}.{pid or os.getpid()}"


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


BASE = pattern(24, 16)
MAIN = {"same.png": (BASE, BASE), "changed.png": (BASE, changed(BASE)), "sub/deep.png": (BASE, changed(BASE, 5)),
        "new.png": (None, BASE), "gone.png": (BASE, None)}
# An earlier suite: other items fail, so its images are not this run's.
EARLIER = {"same.png": (BASE, changed(BASE)), "old/only.png": (BASE, changed(BASE, 2)), "changed.png": (BASE, BASE)}
MAIN_IMAGES = ["images/actual/changed.png", "images/actual/new.png", "images/actual/sub/deep.png",
               "images/diff/changed.png.png", "images/diff/sub/deep.png.png", "images/expected/changed.png",
               "images/expected/gone.png", "images/expected/sub/deep.png",
               "images/overlay/changed.png.png", "images/overlay/sub/deep.png.png",
               "images/thumb/changed.png.png", "images/thumb/gone.png.png", "images/thumb/new.png.png",
               "images/thumb/sub/deep.png.png"]
COMPLETE = sorted(list(RECORDS) + [MANIFEST] + MAIN_IMAGES)


class FolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-folder-test-")
        cls.exp, cls.act = write_suite(os.path.join(cls.tmp, "main"), MAIN)
        cls.old_exp, cls.old_act = write_suite(os.path.join(cls.tmp, "earlier"), EARLIER)
        cls.passing = write_suite(os.path.join(cls.tmp, "passing"), {"same.png": (BASE, BASE)})
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def fresh(self, name):
        FolderTest.count += 1
        path = os.path.join(self.tmp, f"case{self.count}-{name}")
        return path

    def run_host(self, *args, cwd=None, preexec_fn=None):
        return subprocess.run([HOST, *args], capture_output=True, timeout=120, cwd=cwd, preexec_fn=preexec_fn)

    def batch(self, rep, *extra, trees=None, cwd=None, preexec_fn=None):
        exp, act = trees or (self.exp, self.act)
        return self.run_host("batch", exp, act, "--report", rep, "--quiet", *extra, cwd=cwd, preexec_fn=preexec_fn)

    def earlier_report(self, rep, trees=None):
        r = self.batch(rep, trees=trees or (self.old_exp, self.old_act))
        self.assertIn(r.returncode, (0, 1), r.stderr)

    def check(self, rep, r, status, kept, exist=(), absent=(), stderr=()):
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, status, err)
        for path, data in kept.items():
            self.assertEqual(read(os.path.join(rep, path)), data, f"{path} kept byte for byte")
        for path in exist:
            self.assertTrue(os.path.lexists(os.path.join(rep, path)), f"{path} exists: {files_under(rep)}")
        for path in absent:
            self.assertFalse(os.path.lexists(os.path.join(rep, path)), f"{path} is gone: {files_under(rep)}")
        for text in stderr:
            self.assertIn(text, err)

    # ---- what the folder holds beforehand ---------------------------------------

    def test_folder_states(self):
        old_report = json.dumps({"format": "ovimar-batch-report", "version": 1, "items": []})

        def old_layout(rep, extra=None):
            put(os.path.join(rep, "index.html"), "<html>old</html>")
            put(os.path.join(rep, "junit.xml"), "<testsuites/>")
            put(os.path.join(rep, "report.json"), old_report)
            put(os.path.join(rep, "images/diff/old/one.png.png"), b"old diff")
            put(os.path.join(rep, "images/expected/old/one.png"), b"old copy")
            for path, data in (extra or {}).items():
                put(os.path.join(rep, path), data)

        def earlier_then(files):
            def setup(rep):
                self.earlier_report(rep)
                for path, data in files.items():
                    put(os.path.join(rep, path), data)
            return setup

        def passing_then(files):
            def setup(rep):
                self.earlier_report(rep, trees=self.passing)
                for path, data in files.items():
                    put(os.path.join(rep, path), data)
            return setup

        refused = "remove it or choose another --report folder"
        user = {"notes.txt": "mine", "images/logo.svg": "<svg/>", "images/diff/keep.txt": "kept",
                "old/README": "also mine"}
        # (name, setup, survives, status, exist, absent, stderr)
        cases = [
            ("missing", None, {}, 1, COMPLETE, (), ()),
            ("empty", lambda rep: os.makedirs(rep), {}, 1, COMPLETE, (), ()),
            ("foreign at the top", lambda rep: put(os.path.join(rep, "notes.txt"), "mine"),
             {"notes.txt": b"mine"}, 2, (), RECORDS + (MANIFEST, "images"), ("notes.txt", refused)),
            ("foreign in images", lambda rep: put(os.path.join(rep, "images/logo.svg"), "<svg/>"),
             {"images/logo.svg": b"<svg/>"}, 2, (), RECORDS + (MANIFEST,), ("images/logo.svg", refused)),
            ("report-like files of someone else",
             lambda rep: [put(os.path.join(rep, n), "theirs") for n in RECORDS],
             {n: b"theirs" for n in RECORDS}, 2, (), (MANIFEST,), ("report.json", refused)),
            ("the old layout", old_layout, {}, 1, COMPLETE,
             ("images/diff/old", "images/expected/old"), ("taking over",)),
            ("the old layout and a temporary file it left",
             lambda rep: old_layout(rep, {f".junit.xml.{dead_pid()}.tmp": b"partial"}), {}, 1, COMPLETE, (),
             ("taking over",)),
            ("the old layout and a foreign folder in images",
             lambda rep: old_layout(rep, {"images/thumbs/a.png": b"mine"}),
             {"images/thumbs/a.png": b"mine", "report.json": old_report.encode(), "junit.xml": b"<testsuites/>"},
             2, (), (MANIFEST,), ("images/thumbs", refused)),
            ("the old layout and a foreign file",
             lambda rep: old_layout(rep, {"CHANGELOG": b"mine"}),
             {"CHANGELOG": b"mine", "images/diff/old/one.png.png": b"old diff"}, 2, (), (MANIFEST,),
             ("CHANGELOG", refused)),
            ("an earlier report and files of the user", earlier_then(user), {k: v.encode() for k, v in user.items()},
             1, COMPLETE, ("images/diff/same.png.png", "images/diff/old", "images/expected/old"), ()),
            ("a foreign file where this run writes",
             passing_then({"images/diff/changed.png.png": "a user's picture"}),
             {"images/diff/changed.png.png": b"a user's picture"}, 2, ("report.json", MANIFEST), (),
             ("images/diff/changed.png.png", "would be replaced", refused)),
            ("a folder where this run writes a file",
             passing_then({"images/actual/new.png/inside": "x"}), {"images/actual/new.png/inside": b"x"}, 2,
             ("report.json",), (), ("images/actual/new.png",)),
            ("a manifest that is not one", lambda rep: put(os.path.join(rep, MANIFEST), "{}"),
             {MANIFEST: b"{}"}, 2, (), RECORDS, (MANIFEST, refused)),
        ]
        for name, setup, survives, status, exist, absent, stderr in cases:
            with self.subTest(name):
                rep = self.fresh("state")
                if setup:
                    setup(rep)
                r = self.batch(rep)
                self.check(rep, r, status, survives, exist, absent, stderr)
                if status == 1:
                    self.assertEqual(sorted(set(files_under(rep)) - set(survives)), COMPLETE,
                                     "nothing else of a report is left")
                    manifest = json.loads(read(os.path.join(rep, MANIFEST)))
                    self.assertEqual((manifest["tool"], manifest["state"]), ("ovimar", "complete"))
                    self.assertEqual(sorted(manifest["files"]), sorted(set(COMPLETE) - {MANIFEST}))
                    # A second run over it removes and keeps the same.
                    again = self.batch(rep)
                    self.assertEqual(again.returncode, 1, again.stderr)
                    self.assertNotIn(b"taking over", again.stderr, "the old layout is taken over once")
                    self.assertEqual(sorted(set(files_under(rep)) - set(survives)), COMPLETE)

    def test_report_dot_with_user_files(self):
        work = self.fresh("dot")
        put(os.path.join(work, "README.md"), "a project")
        put(os.path.join(work, "src/main.c"), "int main;")
        r = self.batch(".", cwd=work)
        self.check(work, r, 2, {"README.md": b"a project", "src/main.c": b"int main;"}, (), RECORDS + (MANIFEST,),
                   ("README.md", "remove it or choose another --report folder"))
        # A folder of its own inside it is fine, and a passing run leaves no
        # images folder.
        r = self.batch("visual", trees=self.passing, cwd=work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files_under(os.path.join(work, "visual")), sorted(list(RECORDS) + [MANIFEST]))

    def test_trees_and_report_folder_apart(self):
        rep = self.fresh("nested")
        exp, act = write_suite(os.path.join(rep, "images"), MAIN)
        before = {p: read(os.path.join(rep, p)) for p in files_under(rep)}
        base = os.path.join(self.tmp, "main")
        os.symlink(rep, rep + "-link")
        cases = [
            # (trees, report folder, message)
            ((exp, act), rep, "lies in the report folder"),
            ((exp, act), rep + "-link", "lies in the report folder"),
            ((os.path.join(rep, "images", "baseline"), act), rep, "lies in the report folder"),
            ((self.exp, self.act), os.path.join(self.exp, "report"), "lies in the tree"),
            ((self.exp, self.act), os.path.join(base, "actual", "x", "..", "nested", "r"), "lies in the tree"),
            ((self.exp, self.act), base, "lies in the report folder"),
        ]
        for trees, report, message in cases:
            with self.subTest(trees=trees, report=report):
                r = self.batch(report, trees=trees)
                self.check(rep, r, 2, before, (), RECORDS + (MANIFEST,), (message,))
        self.assertFalse(os.path.exists(os.path.join(self.exp, "report")))
        self.assertFalse(os.path.exists(os.path.join(self.act, "nested")))

    def test_images_folder_linked_elsewhere(self):
        rep, elsewhere = self.fresh("linked"), self.fresh("elsewhere")
        self.earlier_report(rep)
        shutil.rmtree(os.path.join(rep, "images"))
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(rep, "images"))
        r = self.batch(rep)
        # Refused before anything changes: the earlier report stays whole.
        self.check(rep, r, 2, {}, ("images", "report.json"), (), ("symbolic link",))
        self.assertEqual(os.listdir(elsewhere), [], "nothing written through the link")

    # ---- temporary files and other runs ----------------------------------------------

    def test_temporary_files_of_other_runs(self):
        rep = self.fresh("temps")
        self.earlier_report(rep)
        dead = dead_pid()
        stale = [temp_name("junit.xml", pid=dead), "images/diff/" + temp_name("same.png.png", pid=dead)]
        live = [temp_name("report.json"), "images/diff/" + temp_name("x.png", pid=os.getppid())]
        other_host = [temp_name("junit.xml", host="elsewhere.example", pid=dead)]
        # Names that only look like temporary files are the user's.
        lookalike = [f"notes.ovimar-tmp.{socket.gethostname()}.x1", f"images/a.ovimar-tmp.{socket.gethostname()}.0",
                     f"images/diff/.ovimar-tmp.{socket.gethostname()}.{dead}"]
        for path in stale + live + other_host + lookalike:
            put(os.path.join(rep, path), "partial")
        r = self.batch(rep)
        self.check(rep, r, 1, {p: b"partial" for p in live + other_host + lookalike}, COMPLETE, stale, ())
        err = r.stderr.decode()
        for path in stale:
            self.assertIn(f"removed '{os.path.join(rep, path)}', left by process {dead}", err)
        self.assertEqual(err.count("removed"), len(stale), err)
        # A folder holding nothing but temporary files is treated as empty.
        rep2 = self.fresh("temps-only")
        put(os.path.join(rep2, temp_name("index.html", pid=dead)), "partial")
        r = self.batch(rep2)
        self.check(rep2, r, 1, {}, COMPLETE, (temp_name("index.html", pid=dead),), ("removed",))

    def test_manifest_of_a_run_in_progress(self):
        rep = self.fresh("busy")
        self.earlier_report(rep)
        manifest = json.loads(read(os.path.join(rep, MANIFEST)))
        listed = [f for f in manifest["files"] if f.startswith("images/")]
        self.assertTrue(listed)
        # A live process named ovimar on this host holds it; a live process
        # of another name under the recorded id is not that run.
        fake = os.path.join(self.tmp, "ovimar")
        shutil.copy(shutil.which("sleep"), fake)
        with subprocess.Popen([fake, "60"]) as sleeper:
            try:
                writing = dict(manifest, state="writing", host=socket.gethostname(), pid=sleeper.pid)
                put(os.path.join(rep, MANIFEST), json.dumps(writing))
                report = read(os.path.join(rep, "report.json"))
                r = self.batch(rep)
                self.check(rep, r, 2, {"report.json": report}, (), (),
                           (f"another ovimar (process {sleeper.pid}) is writing",))
            finally:
                sleeper.kill()
        writing["pid"] = os.getpid()
        put(os.path.join(rep, MANIFEST), json.dumps(writing))
        r = self.batch(rep)
        self.check(rep, r, 1, {}, COMPLETE, listed, ())
        self.earlier_report(rep)
        writing = json.loads(read(os.path.join(rep, MANIFEST)))
        writing.update(state="writing", host=socket.gethostname())
        # The same, left by a process that has ended: an interrupted run.
        writing["pid"] = dead_pid()
        writing["files"].append("images/diff/from-the-killed-run.png.png")
        put(os.path.join(rep, "images/diff/from-the-killed-run.png.png"), "partial")
        put(os.path.join(rep, MANIFEST), json.dumps(writing))
        r = self.batch(rep)
        self.check(rep, r, 1, {}, COMPLETE, ["images/diff/from-the-killed-run.png.png"] + listed, ())

    # ---- merge-reports ----------------------------------------------------------

    def shards(self, name):
        dirs = []
        for i in (1, 2):
            d = os.path.join(self.tmp, f"{name}-shard{i}")
            r = self.batch(d, "--shard", f"{i}/2")
            self.assertIn(r.returncode, (0, 1), r.stderr)
            dirs.append(d)
        return dirs

    def image_of(self, shards):
        """A shard folder that has an image, and that image's path in it."""
        for shard in shards:
            for item in json.loads(read(os.path.join(shard, "report.json")))["items"]:
                for key in ("diff_image", "actual_image", "expected_image"):
                    if item[key]:
                        return shard, item[key]
        self.fail("no shard has an image")

    def test_merge_reads_and_writes_no_links(self):
        secret = os.path.join(self.tmp, "secret.txt")
        put(secret, "a secret of the CI job")

        def link_file(shards):
            shard, image = self.image_of(shards)
            image = os.path.join(shard, image)
            os.remove(image)
            os.symlink(secret, image)
            return image

        def link_folder(shards):
            shard, image = self.image_of(shards)
            top = os.path.join(shard, *image.split("/")[:2])
            moved = os.path.join(self.tmp, "moved-" + os.path.basename(shard))
            shutil.move(top, moved)
            os.symlink(moved, top)
            return top

        def link_record(shards):
            record = os.path.join(shards[0], "report.json")
            shutil.move(record, record + ".real")
            os.symlink(record + ".real", record)
            return record

        cases = [("an image that is a link", link_file), ("a folder of images that is a link", link_folder),
                 ("a report.json that is a link", link_record)]
        for name, tamper in cases:
            with self.subTest(name):
                shards = self.shards(name.replace(" ", "-"))
                link = tamper(shards)
                out = self.fresh("merged")
                r = self.run_host("merge-reports", out, *shards)
                self.check(out, r, 2, {}, (), ("report.json",), (f"'{link}' is a symbolic link",))
                for dirpath, _, filenames in os.walk(out):
                    for f in filenames:
                        self.assertNotEqual(read(os.path.join(dirpath, f)), b"a secret of the CI job")

        shards = self.shards("out-link")
        out, elsewhere = self.fresh("merged"), self.fresh("elsewhere")
        r = self.run_host("merge-reports", out, *shards)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(sorted(files_under(out)), COMPLETE, "the merge writes a manifest as a run does")
        shutil.rmtree(os.path.join(out, "images"))
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(out, "images"))
        r = self.run_host("merge-reports", out, *shards)
        self.check(out, r, 2, {}, ("images", "report.json"), (), ("symbolic link",))
        self.assertEqual(os.listdir(elsewhere), [])

        # The output folder obeys the same rules as a batch's; shards may
        # not lie in it.
        mine = self.fresh("merge-foreign")
        put(os.path.join(mine, "notes.txt"), "mine")
        r = self.run_host("merge-reports", mine, *shards)
        self.check(mine, r, 2, {"notes.txt": b"mine"}, (), ("report.json",), ("notes.txt", "remove it or choose"))
        holder = self.fresh("merge-holder")
        inner = [os.path.join(holder, f"s{i}") for i in (1, 2)]
        for s, d in zip(shards, inner):
            shutil.copytree(s, d)
        r = self.run_host("merge-reports", holder, *inner)
        self.check(holder, r, 2, {}, (), ("report.json",), ("lies in the output folder",))

    # ---- file size limits ----------------------------------------------------------------

    def test_file_size_limit(self):
        noise = random.Random(1)
        big = [[(noise.randrange(256), noise.randrange(256), noise.randrange(256), 255) for _ in range(200)]
               for _ in range(150)]
        big_trees = write_suite(os.path.join(self.tmp, "big"), {"big.png": (big, changed(big))})
        bad = os.path.join(self.tmp, "bad")
        for i in range(60):
            for side in ("expected", "actual"):
                put(os.path.join(bad, side, f"bad-{i:02d}.png"), "not an image at all")
        bad_trees = (os.path.join(bad, "expected"), os.path.join(bad, "actual"))
        probe = self.fresh("probe")
        self.assertEqual(self.batch(probe, trees=bad_trees).returncode, 1)
        junit_size = os.path.getsize(os.path.join(probe, "junit.xml"))

        def limit(n):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))

        cases = [
            # (trees, limit in bytes, the file named)
            (big_trees, 20000, "images/expected/big.png"),
            (bad_trees, junit_size - 1, "junit.xml"),
        ]
        for trees, size, named in cases:
            with self.subTest(named):
                rep = self.fresh("limit")
                r = self.batch(rep, trees=trees, preexec_fn=limit(size))
                self.check(rep, r, 2, {}, (), (), (f"cannot write '{os.path.join(rep, named)}': File too large",))
                self.assertNotIn(b"signal", r.stderr)
                left = [p for p in files_under(rep) if ".ovimar-tmp." in p]
                self.assertEqual(left, [], "no temporary file is left")
                if named == "junit.xml":
                    self.assertFalse(os.path.exists(os.path.join(rep, "report.json")))

    # ---- runs killed at different moments ---------------------------------------------

    def test_killed_runs(self):
        # Large enough pairs that the run takes a while.
        px = [[(x % 256, y % 256, (x ^ y) % 256, 255) for x in range(700)] for y in range(700)]
        pairs = {f"big-{i}.png": (px, changed(px, 40)) for i in range(8)}
        pairs.update({f"many/p{i:03d}.png": (BASE, BASE) for i in range(150)})
        trees = write_suite(os.path.join(self.tmp, "slow"), pairs)
        reference = self.fresh("reference")
        self.assertEqual(self.batch(reference, "-j", "2", trees=trees).returncode, 1)
        complete = files_under(reference)

        def temp_appears(rep):
            for dirpath, _, filenames in os.walk(rep):
                if any(".ovimar-tmp." in f and not f.startswith(MANIFEST) for f in filenames):
                    return True
            return False

        def record_comes_back(name):
            """True once the earlier name was removed and a new one is there."""
            gone = []

            def condition(rep):
                there = os.path.exists(os.path.join(rep, name))
                if not there:
                    gone.append(True)
                return there and bool(gone)
            return condition

        moments = [
            ("after 20 ms", 0.02, None),
            ("after 150 ms", 0.15, None),
            ("after 250 ms", 0.25, None),
            ("when the earlier junit.xml is gone", None,
             lambda rep: not os.path.exists(os.path.join(rep, "junit.xml"))),
            ("when a temporary image appears", None, temp_appears),
            ("when the new junit.xml appears", None, record_comes_back("junit.xml")),
        ]
        for name, delay, condition in moments:
            with self.subTest(name):
                rep = self.fresh("killed")
                # An earlier, complete report of other gates, and a file of the user.
                self.assertIn(self.batch(rep, "--max-diff-pixels", "100000", trees=trees).returncode, (0, 1))
                put(os.path.join(rep, "images", "notes.txt"), "mine")
                old = {n: read(os.path.join(rep, n)) for n in RECORDS}
                p = subprocess.Popen([HOST, "batch", *trees, "--report", rep, "--quiet", "-j", "2"],
                                     start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if delay is not None:
                    time.sleep(delay)
                else:
                    deadline = time.time() + 60
                    while not condition(rep) and p.poll() is None and time.time() < deadline:
                        pass
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:  # it had finished
                    pass
                p.wait(timeout=60)
                has = {n: os.path.exists(os.path.join(rep, n)) for n in RECORDS}
                if has["report.json"]:
                    report = read(os.path.join(rep, "report.json"))
                    # The earlier report (its junit.xml goes first), or the new one complete.
                    if report == old["report.json"]:
                        if has["junit.xml"]:
                            self.assertEqual(read(os.path.join(rep, "junit.xml")), old["junit.xml"])
                    else:
                        self.assertTrue(all(has.values()), has)
                elif has["junit.xml"]:
                    self.assertNotEqual(read(os.path.join(rep, "junit.xml")), old["junit.xml"],
                                        "no earlier junit.xml stands without its report.json")
                self.assertEqual(read(os.path.join(rep, "images", "notes.txt")), b"mine")
                # The next run cleans up after it by the manifest.
                r = self.batch(rep, "-j", "2", trees=trees)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(sorted(set(files_under(rep)) - {"images/notes.txt"}), complete)
                for n in RECORDS:
                    self.assertEqual(untimed(read(os.path.join(rep, n)).replace(rep.encode(), b"")),
                                     untimed(read(os.path.join(reference, n)).replace(reference.encode(), b"")), n)


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main(verbosity=2)
