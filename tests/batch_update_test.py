#!/usr/bin/env python3
"""ovimar batch --update and ovimar approve on small trees the test writes:
links and special files in the walk, writes that never go through a link,
baselines replaced whole (kill -9 in the middle), modes kept, emptied folders
removed, the update scopes, records that agree with the exit status, and
approving chosen items from a finished report.

Usage: batch_update_test.py HOST
"""
import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

from image_files import png_bytes

HOST = os.environ.get("OVIMAR_HOST")


def image(seed, size=8):
    px = [[((x * 13 + seed * 7) % 256, (y * 29 + seed) % 256, (x * y + seed * 3) % 256, 255) for x in range(size)]
          for y in range(size)]
    return png_bytes(size, size, px)


OLD, NEW, OTHER = image(1), image(2), image(3)
SECRET = b"top secret: not an image\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every entry under root: path -> bytes, link target or a type tag (links are not followed)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(full))
            elif stat.S_ISREG(st.st_mode):
                out[rel] = ("file", read(full), stat.S_IMODE(st.st_mode))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir",)
            else:
                out[rel] = ("special",)
    return out


class Work:
    """A scratch folder with expected/, actual/, outside/ (what links lead to) and a report folder."""

    def __init__(self, base, name):
        self.root = os.path.join(base, name)
        self.exp = os.path.join(self.root, "expected")
        self.act = os.path.join(self.root, "actual")
        self.out = os.path.join(self.root, "outside")
        self.rep = os.path.join(self.root, "report")
        for d in (self.exp, self.act, self.out):
            os.makedirs(d)

    def batch(self, *extra, cwd=None, umask=None, args=None):
        cmd = [HOST, "batch", *(args if args is not None else [self.exp, self.act, "--report", self.rep]), "--quiet",
               *extra]
        return subprocess.run(cmd, capture_output=True, timeout=120, cwd=cwd,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)

    def approve(self, *args, cwd=None, stdin=None):
        return subprocess.run([HOST, "approve", *args], capture_output=True, timeout=60, cwd=cwd, input=stdin)

    def report(self):
        with open(os.path.join(self.rep, "report.json"), "rb") as f:
            return json.loads(f.read().decode("utf-8"))

    def items(self):
        return {i["path"]: i for i in self.report()["items"]}


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="ovimar-update-test-")
        cls.n = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def work(self):
        type(self).n += 1
        return Work(self.tmp, f"w{type(self).n}")

    def assert_records_agree(self, w, r):
        """ok, the JUnit counts and the exit status tell the same."""
        report = w.report()
        self.assertEqual(report["ok"], r.returncode == 0, r.stderr)
        suite = ET.parse(os.path.join(w.rep, "junit.xml")).getroot()
        bad = int(suite.get("failures")) + int(suite.get("errors"))
        self.assertEqual(bad == 0, r.returncode == 0, ET.tostring(suite)[:2000])


class WalkTest(Base):
    """Links and special files met in the trees, with --update."""

    CASES = [
        # name, setup(w) -> None, exit, warning text, error items
        ("link to an image file", lambda w: (write(f"{w.out}/img.png", NEW), os.symlink(f"{w.out}/img.png", f"{w.act}/new.png")),
         0, None, []),
        ("link to a text file", lambda w: (write(f"{w.out}/secret.txt", SECRET), os.symlink(f"{w.out}/secret.txt", f"{w.act}/secret.png")),
         1, None, ["secret.png"]),
        ("link to a folder named like an image", lambda w: (write(f"{w.out}/dir.png/x.png", NEW), os.symlink(f"{w.out}/dir.png", f"{w.act}/dir.png")),
         1, "is a link to a folder", ["dir.png"]),
        ("dangling link", lambda w: os.symlink(f"{w.out}/nothing.png", f"{w.act}/gone.png"),
         1, "is a dangling link", ["gone.png"]),
        ("link loop", lambda w: os.symlink("loop.png", f"{w.act}/loop.png"),
         1, "is a link loop", ["loop.png"]),
        ("FIFO", lambda w: os.mkfifo(f"{w.act}/pipe.png"),
         1, "is a FIFO", ["pipe.png"]),
        ("FIFO in the expected tree", lambda w: (os.mkfifo(f"{w.exp}/pipe.png"), write(f"{w.act}/pipe.png", NEW)),
         1, "is a FIFO", ["pipe.png"]),
    ]

    def test_links_and_special_files(self):
        for name, setup, exit_status, warning, errors in self.CASES:
            with self.subTest(name):
                w = self.work()
                write(f"{w.exp}/same.png", OLD)
                write(f"{w.act}/same.png", OLD)
                setup(w)
                outside = snapshot(w.out)
                r = w.batch("--update")
                err = r.stderr.decode()
                self.assertEqual(r.returncode, exit_status, err)
                if warning:
                    self.assertRegex(err, r"ovimar: warning: '[^']*' " + warning)
                items = w.items()
                self.assertEqual(sorted(p for p, i in items.items() if i["status"] == "error"), errors)
                for path in errors:
                    self.assertIn(path, items[path]["error"])
                    self.assertIn(f"ovimar: error {path}: ", err)
                    self.assertFalse(os.path.lexists(f"{w.rep}/images/actual/{path}"), "never copied into the report")
                    self.assertFalse(os.path.lexists(f"{w.exp}/{path}") and not stat.S_ISFIFO(os.lstat(f"{w.exp}/{path}").st_mode),
                                     "never added to the baseline")
                self.assertEqual(snapshot(w.out), outside, "nothing written outside the trees")
                for dirpath, _, files in os.walk(w.rep):
                    for f in files:
                        self.assertNotIn(b"top secret", read(os.path.join(dirpath, f)), f)
                self.assert_records_agree(w, r)
                if not errors:
                    # The link was read as the image it leads to; the baseline is a plain file.
                    self.assertEqual(read(f"{w.rep}/images/actual/new.png"), NEW)
                    self.assertTrue(stat.S_ISREG(os.lstat(f"{w.exp}/new.png").st_mode))
                    self.assertEqual(read(f"{w.exp}/new.png"), NEW)
                    self.assertTrue(items["new.png"]["accepted"])

    def test_linked_actual_folder_deletes_nothing(self):
        w = self.work()
        for name in ("a.png", "sub/b.png"):
            write(f"{w.exp}/mobile/{name}", OLD)
            write(f"{w.out}/mobile/{name}", OLD)
        write(f"{w.exp}/gone.png", OLD)  # really missing: removed
        write(f"{w.exp}/kept.png", OLD)
        write(f"{w.act}/kept.png", OLD)
        os.symlink(f"{w.out}/mobile", f"{w.act}/mobile")
        r = w.batch("--update", "--update-delete", "--fail-on-missing")
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn(f"ovimar: warning: '{w.act}/mobile' is a link to a folder ('{w.out}/mobile')", err)
        self.assertIn(f"kept '{w.exp}/mobile/a.png'", err)
        self.assertEqual(read(f"{w.exp}/mobile/a.png"), OLD)
        self.assertEqual(read(f"{w.exp}/mobile/sub/b.png"), OLD)
        self.assertFalse(os.path.exists(f"{w.exp}/gone.png"))
        items = w.items()
        self.assertTrue(items["gone.png"]["accepted"])
        self.assertNotIn("accepted", items["mobile/a.png"])
        self.assert_records_agree(w, r)


class WriteTest(Base):
    """What --update writes, and what it refuses to write."""

    def test_no_write_through_a_linked_folder(self):
        w = self.work()
        write(f"{w.out}/victim.png", OLD)
        os.symlink(w.out, f"{w.exp}/linkdir")
        write(f"{w.act}/linkdir/victim.png", NEW)
        outside = snapshot(w.out)
        r = w.batch("--update")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"'{w.exp}/linkdir' is a symbolic link", r.stderr.decode())
        self.assertEqual(snapshot(w.out), outside)
        item = w.items()["linkdir/victim.png"]
        self.assertEqual(item["status"], "error")
        self.assertIn("linkdir", item["error"])
        self.assert_records_agree(w, r)

    def test_baseline_link_is_not_replaced(self):
        w = self.work()
        write(f"{w.out}/shared.png", OLD)
        os.symlink(f"{w.out}/shared.png", f"{w.exp}/shared.png")
        write(f"{w.act}/shared.png", NEW)
        r = w.batch("--update")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"'{w.exp}/shared.png' is a symbolic link", r.stderr.decode())
        self.assertEqual(os.readlink(f"{w.exp}/shared.png"), f"{w.out}/shared.png")
        self.assertEqual(read(f"{w.out}/shared.png"), OLD)
        self.assertEqual(w.items()["shared.png"]["status"], "error")
        self.assertNotIn("accepted", w.items()["shared.png"])
        self.assert_records_agree(w, r)

    def test_modes(self):
        w = self.work()
        write(f"{w.exp}/kept.png", OLD)
        os.chmod(f"{w.exp}/kept.png", 0o640)
        write(f"{w.act}/kept.png", NEW)
        write(f"{w.act}/fresh.png", NEW)
        write(f"{w.act}/private.png", NEW)
        r = w.batch("--update", umask=0o022)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(f"{w.exp}/kept.png").st_mode), 0o640)
        self.assertEqual(read(f"{w.exp}/kept.png"), NEW)
        self.assertEqual(stat.S_IMODE(os.stat(f"{w.exp}/fresh.png").st_mode), 0o644)
        os.remove(f"{w.exp}/private.png")
        r = w.batch("--update", umask=0o077)
        self.assertEqual(stat.S_IMODE(os.stat(f"{w.exp}/private.png").st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(f"{w.exp}/kept.png").st_mode), 0o640)
        self.assertEqual([n for n in os.listdir(w.exp) if ".ovimar-tmp." in n], [])

    def test_update_delete_removes_the_folders_it_emptied(self):
        w = self.work()
        write(f"{w.exp}/one/two/gone.png", OLD)
        write(f"{w.exp}/mixed/gone.png", OLD)
        for side in (w.exp, w.act):
            write(f"{side}/mixed/stay.png", OLD)
        os.makedirs(f"{w.exp}/empty/already")
        write(f"{w.exp}/held/gone.png", OLD)
        os.makedirs(f"{w.exp}/held/empty")
        r = w.batch("--update", "--update-delete")
        out = r.stdout.decode()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(f"{w.exp}/one"))
        self.assertIn(f"removed {w.exp}/one/two/\nremoved {w.exp}/one/\n", out)
        self.assertEqual(sorted(os.listdir(f"{w.exp}/mixed")), ["stay.png"])
        self.assertTrue(os.path.isdir(f"{w.exp}/empty/already"), "a folder it did not empty stays")
        self.assertEqual(os.listdir(f"{w.exp}/held"), ["empty"])
        self.assertTrue(os.path.isdir(w.exp))


class ScopeTest(Base):
    def fixture(self):
        w = self.work()
        write(f"{w.exp}/changed.png", OLD)
        write(f"{w.act}/changed.png", NEW)
        write(f"{w.act}/fresh.png", NEW)
        for side in (w.exp, w.act):
            write(f"{side}/same.png", OTHER)
        return w

    def test_scopes_and_records(self):
        cases = [
            # extra arguments, exit, written, scope in the report
            (["-u"], 0, {"changed.png", "fresh.png"}, "all"),
            (["--update"], 0, {"changed.png", "fresh.png"}, "all"),
            (["--update=all"], 0, {"changed.png", "fresh.png"}, "all"),
            (["--update=new"], 1, {"fresh.png"}, "new"),
        ]
        for extra, exit_status, written, scope in cases:
            with self.subTest(extra):
                w = self.fixture()
                r = w.batch(*extra)
                self.assertEqual(r.returncode, exit_status, r.stderr)
                self.assertEqual(read(f"{w.exp}/changed.png"), NEW if "changed.png" in written else OLD)
                self.assertEqual(read(f"{w.exp}/fresh.png"), NEW)
                report = w.report()
                self.assertEqual(report["options"]["update"], scope)
                items = w.items()
                self.assertEqual({p for p, i in items.items() if i.get("accepted")}, written)
                self.assertEqual((items["changed.png"]["status"], items["fresh.png"]["status"]), ("failed", "new"))
                self.assertEqual(report["totals"]["accepted"], len(written))
                self.assert_records_agree(w, r)
                cases_xml = {c.get("name"): c for c in ET.parse(os.path.join(w.rep, "junit.xml")).iter("testcase")}
                for path in written:
                    case = cases_xml[path]
                    self.assertEqual([c.tag for c in case], ["system-out"], path)
                    self.assertIn("accepted", case.find("system-out").text)
                if "changed.png" not in written:
                    self.assertIsNotNone(cases_xml["changed.png"].find("failure"))

    def test_bare_update_takes_no_word(self):
        w = self.fixture()
        r = w.batch(args=["--update", w.exp, w.act, "--report", w.rep])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(f"{w.exp}/changed.png"), NEW)
        for bad in ("--update=bogus", "--update=NEW"):
            with self.subTest(bad):
                r = w.batch(bad)
                self.assertEqual(r.returncode, 2)
                self.assertIn(f"--update: unknown scope '{bad.split('=')[1]}'", r.stderr.decode())


class InterruptTest(Base):
    COUNT = 240

    def test_kill_during_update(self):
        w = self.work()
        olds, news = {}, {}
        for i in range(self.COUNT):
            name = f"d{i % 6}/item-{i:03d}.png"
            olds[name], news[name] = image(i, 24), image(i + 1000, 24)
            write(f"{w.exp}/{name}", olds[name])
            write(f"{w.act}/{name}", news[name])
        # Kill after this many "updated" lines: at once (still comparing), early, in the middle.
        for after in (0, 1, self.COUNT // 2):
            with self.subTest(after=after):
                p = subprocess.Popen([HOST, "batch", w.exp, w.act, "--report", w.rep, "--quiet", "-j", "2", "--update"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
                seen = 0
                while seen < after:
                    line = p.stdout.readline()
                    if not line:
                        break
                    seen += line.startswith(b"updated ")
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=30)
                p.stdout.close()
                states = []
                for name in olds:
                    data = read(f"{w.exp}/{name}")
                    self.assertIn(data, (olds[name], news[name]), name)
                    states.append(data == news[name])
                self.assertGreaterEqual(sum(states), seen, "each baseline reported as updated is the new one")
                # Put the old baselines back for the next moment.
                for name in olds:
                    if read(f"{w.exp}/{name}") != olds[name]:
                        write(f"{w.exp}/{name}", olds[name])

        # Temporary files: one left by a process that has ended, one of a
        # live process on this host, one of another host.
        ended = subprocess.Popen(["true"])
        ended.wait()
        host = socket.gethostname()
        stale = f"{w.exp}/d0/item-000.png.ovimar-tmp.{host}.{ended.pid}"
        live = f"{w.exp}/d1/item-001.png.ovimar-tmp.{host}.{os.getpid()}"
        foreign = f"{w.exp}/d2/item-002.png.ovimar-tmp.elsewhere.example.{ended.pid}"
        earlier = f"{w.exp}/d3/item-003.png.ovimar-update-{ended.pid}"  # an earlier version's name
        for path in (stale, live, foreign, earlier):
            write(path, b"half a file")
        r = subprocess.run([HOST, "batch", w.exp, w.act, "--report", w.rep, "--quiet"], capture_output=True, timeout=120)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 1, err)
        self.assertIn(f"ovimar: warning: removed the stale temporary file '{stale}'", err)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(live), "a live process's file stays")
        self.assertTrue(os.path.exists(foreign), "another host's file stays")
        self.assertNotIn(live, err)
        self.assertIn(f"ovimar: warning: '{earlier}' looks like a temporary file left by an interrupted update", err)
        os.remove(earlier)
        left = [os.path.join(d, f) for d, _, fs in os.walk(w.exp) for f in fs if ".ovimar-tmp." in f]
        self.assertEqual(sorted(left), sorted([live, foreign]), "the killed runs' files are gone too")


class ApproveTest(Base):
    def finished_report(self):
        w = self.work()
        write(f"{w.exp}/changed.png", OLD)
        write(f"{w.act}/changed.png", NEW)
        write(f"{w.exp}/sub/other.png", OLD)
        write(f"{w.act}/sub/other.png", OTHER)
        write(f"{w.act}/fresh.png", NEW)
        write(f"{w.exp}/gone.png", OLD)
        for side in (w.exp, w.act):
            write(f"{side}/same.png", OTHER)
        r = w.batch()
        self.assertEqual(r.returncode, 1, r.stderr)
        return w

    def test_list_and_approve(self):
        w = self.finished_report()
        items = w.items()
        for path in ("changed.png", "fresh.png", "sub/other.png"):
            self.assertEqual(items[path]["actual_image_sha256"],
                             hashlib.sha256(read(f"{w.rep}/images/actual/{path}")).hexdigest())
        self.assertIsNone(items["same.png"]["actual_image_sha256"])
        before = snapshot(w.rep)

        r = w.approve(w.rep)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "changed.png\nfresh.png\nsub/other.png\n")
        self.assertIn("3 items", r.stderr.decode())

        r = w.approve(w.rep, "--expected", w.exp, "changed.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), f"updated {w.exp}/changed.png\napproved 1 of 1 item into {w.exp}\n")
        self.assertEqual(read(f"{w.exp}/changed.png"), NEW)
        self.assertFalse(os.path.exists(f"{w.exp}/fresh.png"))
        self.assertEqual(read(f"{w.exp}/sub/other.png"), OLD)

        listing = os.path.join(w.root, "approve.txt")
        with open(listing, "w") as f:
            f.write("fresh.png\r\n\n")
        r = w.approve(w.rep, "--expected", w.exp, "--from", listing)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(f"{w.exp}/fresh.png"), NEW)

        # From standard input, with REPORT_DIR given as '.'.
        r = w.approve(".", "--expected", w.exp, "--from", "-", cwd=w.rep, stdin=b"sub/other.png\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read(f"{w.exp}/sub/other.png"), OTHER)
        self.assertEqual(snapshot(w.rep), before, "the report is left as it is")

    def test_refusals(self):
        w = self.finished_report()
        write(f"{w.out}/target.png", OLD)
        os.remove(f"{w.exp}/sub/other.png")
        os.symlink(f"{w.out}/target.png", f"{w.exp}/sub/other.png")
        cases = [
            # paths, message
            (["nothing.png"], "cannot approve 'nothing.png': it is not an item of the report"),
            (["same.png"], "cannot approve 'same.png': it is passed: only failed and new items can be approved"),
            (["gone.png"], "cannot approve 'gone.png': it is missing"),
            (["sub/other.png"], f"'{w.exp}/sub/other.png' is a symbolic link"),
        ]
        for paths, message in cases:
            with self.subTest(paths):
                r = w.approve(w.rep, "--expected", w.exp, *paths)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertIn("approved 0 of 1 item", r.stdout.decode())
        self.assertEqual(read(f"{w.out}/target.png"), OLD)
        self.assertTrue(os.path.islink(f"{w.exp}/sub/other.png"))
        self.assertTrue(os.path.exists(f"{w.exp}/gone.png"))

        # One good and one bad: the good one is approved, the exit status says not all were.
        r = w.approve(w.rep, "--expected", w.exp, "changed.png", "nothing.png")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(read(f"{w.exp}/changed.png"), NEW)
        self.assertIn("approved 1 of 2 items", r.stdout.decode())

        # A report copy changed after the report was written.
        write(f"{w.rep}/images/actual/fresh.png", OTHER)
        r = w.approve(w.rep, "--expected", w.exp, "fresh.png")
        self.assertEqual(r.returncode, 2)
        self.assertIn("does not match the SHA-256", r.stderr.decode())
        self.assertFalse(os.path.exists(f"{w.exp}/fresh.png"))

        # A report copy reached through a link inside the report folder.
        os.remove(f"{w.rep}/images/actual/fresh.png")
        os.symlink(f"{w.act}/fresh.png", f"{w.rep}/images/actual/fresh.png")
        r = w.approve(w.rep, "--expected", w.exp, "fresh.png")
        self.assertEqual(r.returncode, 2)
        self.assertIn("is a symbolic link", r.stderr.decode())

        # A tampered report.json naming a path outside the tree (its hash made to match).
        with open(os.path.join(w.rep, "report.json"), "rb") as f:
            report = json.loads(f.read())
        for item in report["items"]:
            if item["path"] == "changed.png":
                item["path"] = "../escape.png"
        with open(os.path.join(w.rep, "report.json"), "w") as f:
            json.dump(report, f)
        r = w.approve(w.rep, "--expected", w.exp, "../escape.png")
        self.assertEqual(r.returncode, 2)
        self.assertIn("is not a plain relative path", r.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(w.root, "escape.png")))

        # Trees and the report folder inside each other.
        inner = os.path.join(w.exp, "rep")
        shutil.copytree(w.rep, inner, symlinks=True)
        for args, message in (([w.rep, "--expected", os.path.join(w.rep, "images")], "lies in the report folder"),
                              ([inner, "--expected", w.exp], "lies in the expected folder"),
                              ([w.rep], "--expected DIR is needed")):
            with self.subTest(args):
                r = w.approve(*args, "changed.png")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main(verbosity=2)
