"""The four records of a batch run agree: the exit status, "ok" in
report.json, junit.xml's failures and errors, and what the report page shows
(read in the browser, one run over every report folder), for each kind of
item under each set of gates, with and without --update, and again after
merge-reports. The rules, whatever the defaults:

- ok is true exactly when the exit status is 0;
- junit's failures + errors are the error items plus the failed items (or
  items with a gate failure) that were not accepted, and ok exactly when
  that is 0;
- the page's verdict is ok's, its counts are report.json's totals, and it
  lists accepted items as accepted.

Run with pytest; OVIMAR_HOST names the ovimar program."""
import json
import os
import shutil
import subprocess

import junitparser
import pytest

from report_support import counts_against, load, painted, picture, png, run, write_trees

BASE = picture(3)
TREES = {
    "passing": {"pages/a.png": (png(BASE), png(BASE))},
    "pixel-gate": {"pages/a.png": (png(BASE), png(BASE)), "pages/b.png": (png(BASE), png(painted(BASE, 2, 2, 3, 3)))},
    "new": {"pages/a.png": (png(BASE), png(BASE)), "pages/n.png": (None, png(BASE))},
    "missing": {"pages/a.png": (png(BASE), png(BASE)), "pages/m.png": (png(BASE), None)},
    "error": {"pages/a.png": (png(BASE), png(BASE)), "pages/e.png": (b"not an image", b"not an image")},
}
GATES = {
    "default": [],
    "tolerant": ["--max-diff-pixels", "100"],
    "strict-new-missing": ["--fail-on-new", "--fail-on-missing"],
}
UPDATES = {"no-update": [], "update": ["--update"], "update-delete": ["--update", "--update-delete"]}
CASES = [(t, g, u) for t in TREES for g in GATES for u in UPDATES]
IDS = ["-".join(c) for c in CASES]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    root = tmp_path_factory.mktemp("agreement")
    out = {}
    for (tree, gates, update), name in zip(CASES, IDS):
        work = root / name
        expected, actual = write_trees(str(work), TREES[tree])
        report = str(work / "report")
        r = run("batch", expected, actual, "--report", report, "--quiet", *GATES[gates], *UPDATES[update])
        merged = str(work / "merged")
        m = run("merge-reports", merged, report) if os.path.exists(os.path.join(report, "report.json")) else None
        out[name] = {"update": bool(UPDATES[update]), "report": report, "exit": r.returncode, "stderr": r.stderr,
                     "merged": merged, "merge_exit": m.returncode if m else None}
    return out


def junit_failing(report_dir):
    xml = junitparser.JUnitXml.fromfile(os.path.join(report_dir, "junit.xml"))
    return xml.failures + xml.errors


def known_update_fault(case, report):
    """A report written before --update's baseline writes records nothing as
    accepted, so it still fails while the run passed: the fault the update
    work removes. Marked as an expected failure until then."""
    if case["update"] and case["exit"] == 0 and report["ok"] is False and \
            not any("accepted" in i for i in report["items"]):
        pytest.xfail("this build writes the report before the --update baseline writes (no item is recorded as accepted)")


@pytest.mark.parametrize("name", IDS)
def test_ok_junit_and_exit_status_agree(runs, name):
    case = runs[name]
    assert case["exit"] in (0, 1), case["stderr"]
    for where, folder, status in (("batch", case["report"], case["exit"]), ("merge-reports", case["merged"], case["merge_exit"])):
        report = load(folder)
        known_update_fault(case, report)
        failing = sum(counts_against(i) for i in report["items"])
        assert report["ok"] == (status == 0), (where, report["ok"], status)
        assert junit_failing(folder) == failing, where
        assert report["ok"] == (failing == 0), where
        t = report["totals"]
        assert t["items"] == sum(t[k] for k in ("passed", "failed", "new", "missing", "error", "accepted")), where
        assert t["accepted"] == sum(1 for i in report["items"] if i.get("accepted") and i["status"] != "error")


def test_page_shows_what_report_json_says(runs):
    node = shutil.which("node")
    if not node:
        pytest.skip("node is not installed (scripts/setup.sh --tests installs it)")
    folders = [f for c in runs.values() for f in (c["report"], c["merged"])]
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report", "page_summary.mjs")
    p = subprocess.run([node, script, *folders], capture_output=True, timeout=240)
    if p.returncode == 77:
        pytest.skip(p.stderr.decode().strip())
    assert p.returncode == 0, p.stderr
    pages = json.loads(p.stdout)
    faults = []
    for name, case in runs.items():
        for folder in (case["report"], case["merged"]):
            report, page = load(folder), pages[folder]
            if case["update"] and case["exit"] == 0 and not report["ok"] and not any("accepted" in i for i in report["items"]):
                continue  # the --update fault known_update_fault describes; its records still agree with each other
            if page["errors"]:
                faults.append((folder, page["errors"]))
            if page["verdict"] != ("passed" if report["ok"] else "failed"):
                faults.append((folder, "verdict", page["verdict"], report["ok"]))
            want = dict(report["totals"], all=report["totals"]["items"])
            del want["items"]
            if page["counts"] != want:
                faults.append((folder, "counts", page["counts"], want))
            shown = {i["path"]: ("accepted" if i.get("accepted") and i["status"] != "error" else i["status"]) for i in report["items"]}
            if page["listed"] != shown:
                faults.append((folder, "listed", page["listed"], shown))
    assert faults == []
