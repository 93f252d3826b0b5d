"""junit.xml as CI systems read it: parsed by junitparser (and a strict XML
parser), a suite per top-level folder, classname/name/file/time on every
case, failure messages with the gate, value, limit and largest region,
accepted items as passed cases, and attachment lines that lead to the
report's images from where the CI system resolves them.

Run with pytest; OVIMAR_HOST names the ovimar program."""
import os
import xml.dom.minidom

import junitparser
import pytest

from report_support import counts_against, load, run, save, write_trees

KINDS = {junitparser.Failure: "failure", junitparser.Error: "error", junitparser.Skipped: "skipped"}


@pytest.fixture(scope="module")
def suite(tmp_path_factory):
    root = tmp_path_factory.mktemp("junit")
    expected, actual = write_trees(str(root))
    report = str(root / "report")
    r = run("batch", expected, actual, "--report", report, "--max-diff-pixels", "2", "--quiet")
    assert r.returncode in (0, 1), r.stderr
    return {"root": str(root), "expected": expected, "actual": actual, "report": report}


def cases(report_dir):
    """{file attribute: (suite name, case)} from junitparser."""
    xml_file = junitparser.JUnitXml.fromfile(os.path.join(report_dir, "junit.xml"))
    out = {}
    for s in xml_file:
        for case in s:
            out[case._elem.get("file")] = (s.name, case)
    return xml_file, out


def kind(case):
    kinds = [KINDS[type(r)] for r in case.result if type(r) in KINDS]
    assert len(kinds) <= 1, kinds
    return kinds[0] if kinds else "passed"


def attachments(case):
    out = case.system_out or ""
    return [line[len("[[ATTACHMENT|"):-2] for line in out.splitlines() if line.startswith("[[ATTACHMENT|")]


def test_every_item_is_a_case_in_its_folders_suite(suite):
    report = load(suite["report"])
    # Well-formed for a strict parser too, names with markup characters included.
    xml.dom.minidom.parse(os.path.join(suite["report"], "junit.xml"))
    xml_file, by_file = cases(suite["report"])
    assert sorted(by_file) == sorted(i["path"] for i in report["items"])
    assert {s.name for s in xml_file} == {"(root)", "pages", "forms", "broken", "names"}

    failing = 0
    for item in report["items"]:
        path = item["path"]
        suite_name, case = by_file[path]
        folder, _, name = path.rpartition("/")
        assert suite_name == (path.split("/")[0] if "/" in path else "(root)"), path
        assert case.classname == (folder or "(root)"), path
        assert case.name == name, path
        assert case.time >= 0 and case.time == round(case.time, 3), path
        if item["status"] == "error":
            want = "error"
        elif counts_against(item):
            want = "failure"
        elif item["status"] in ("new", "missing"):
            want = "skipped"
        else:
            want = "passed"
        failing += counts_against(item)
        assert kind(case) == want, path
    assert xml_file.failures + xml_file.errors == failing
    assert xml_file.tests == len(report["items"])
    # A suite's time is the sum of its cases'; all suites' times add up.
    for s in xml_file:
        assert abs(s.time - sum(c.time for c in s)) < 0.002 * (s.tests + 1), s.name
    assert abs(xml_file.time - sum(s.time for s in xml_file)) < 0.002 * (len(report["items"]) + 1)
    # The item's time in report.json is what the case says, to the millisecond.
    for item in report["items"]:
        assert isinstance(item["time"], float) and item["time"] >= 0, item["path"]
        assert by_file[item["path"]][1].time == pytest.approx(item["time"], abs=0.0011)


def test_failure_names_gate_value_limit_and_largest_region(suite, tmp_path):
    report = load(suite["report"])
    _, by_file = cases(suite["report"])
    login = by_file["pages/login.png"][1]
    (failure,) = [r for r in login.result if isinstance(r, junitparser.Failure)]
    assert failure.type == "max-diff-pixels"
    assert failure.message.startswith("max-diff-pixels: 12 pixels differ, more than 2"), failure.message

    # Regions as the pair measurement records them, and an accepted item, in
    # a report read back and written again by merge-reports.
    shard = tmp_path / "shard"
    r = run("batch", suite["expected"], suite["actual"], "--report", str(shard), "--max-diff-pixels", "2", "--quiet")
    assert r.returncode in (0, 1)
    report = load(str(shard))
    for item in report["items"]:
        if item["path"] == "pages/login.png":
            item["bounding_box"] = {"x": 3, "y": 2, "width": 4, "height": 3}
            item["regions"] = [{"x": 3, "y": 2, "width": 4, "height": 3, "pixels": 12}]
            item["regions_total"] = 1
        if item["path"] == 'names/a&b <c> "d".png':
            item["accepted"] = True
        if item["path"] == "forms/new-form.png":
            item["accepted"] = True
    save(str(shard), report)
    out = str(tmp_path / "out")
    m = run("merge-reports", out, str(shard))
    assert m.returncode in (0, 1), m.stderr
    _, by_file = cases(out)
    login = by_file["pages/login.png"][1]
    (failure,) = [r for r in login.result if isinstance(r, junitparser.Failure)]
    assert failure.message == "max-diff-pixels: 12 pixels differ, more than 2 (1 region, largest 4x3 at 3,2)"
    assert "1 region, largest 4x3 at 3,2" in failure.text
    for path, measured in (('names/a&b <c> "d".png', "failed"), ("forms/new-form.png", "new")):
        case = by_file[path][1]
        assert kind(case) == "passed", path
        assert "accepted:" in case.system_out and "(measured: %s)" % measured in case.system_out, case.system_out
    assert load(out)["totals"]["accepted"] == 2


# (report folder as given, the folder the command runs in, --junit-attachment-base,
#  the folder the attachment paths are read from)
ATTACHMENT_CASES = [
    ("rep", ".", None, "."),
    ("./rep/", ".", None, "."),
    ("ABS/rep", ".", None, None),
    (".", "rep", None, "rep"),
    ("ci/out/rep", ".", "ci", "ci"),
    ("ci/out/rep", ".", "ci/other", "ci/other"),
    ("rep", "ci", "ABS", "."),
    ("rep", ".", "/", None),
]


@pytest.mark.parametrize("given,cwd,base,read_from", ATTACHMENT_CASES)
def test_attachment_paths_lead_to_the_images(suite, tmp_path, given, cwd, base, read_from):
    work = tmp_path / "work"
    (work / "ci" / "other").mkdir(parents=True)
    (work / "rep").mkdir()
    fix = lambda p: p.replace("ABS", str(work))
    args = ["batch", suite["expected"], suite["actual"], "--report", fix(given), "--max-diff-pixels", "2", "--quiet"]
    if base:
        args += ["--junit-attachment-base", fix(base)]
    r = run(*args, cwd=str(work / cwd))
    assert r.returncode in (0, 1), r.stderr
    report_dir = os.path.join(work, cwd, fix(given))
    report = load(report_dir)
    _, by_file = cases(report_dir)
    seen = 0
    for item in report["items"]:
        lines = attachments(by_file[item["path"]][1])
        images = [item[k] for k in ("expected_image", "actual_image", "diff_image") if item[k]]
        assert len(lines) == len(images), item["path"]
        for line, image in zip(lines, images):
            if read_from is None:
                assert os.path.isabs(line), line
                full = line
            else:
                assert not os.path.isabs(line) or fix(given).startswith("/"), line
                full = os.path.join(work, read_from, line)
            assert os.path.samefile(full, os.path.join(report_dir, image)), (line, image)
            seen += 1
    assert seen >= 6, "failed, new and missing items carry their images"

    # merge-reports writes them the same way for its own folder (outside
    # the shard's folder, which may not hold it).
    out = "../merged" if os.path.normpath(fix(given)) == "." else "merged"
    margs = ["merge-reports", out, fix(given)] + (["--junit-attachment-base", fix(base)] if base else [])
    m = run(*margs, cwd=str(work / cwd))
    assert m.returncode == r.returncode, m.stderr
    merged_dir = os.path.join(work, cwd, out)
    base_dir = os.path.join(work, cwd, fix(base) if base else ".")
    _, merged = cases(merged_dir)
    for item in report["items"]:
        lines = attachments(merged[item["path"]][1])
        images = [item[k] for k in ("expected_image", "actual_image", "diff_image") if item[k]]
        assert len(lines) == len(images)
        for line, image in zip(lines, images):
            assert os.path.isabs(line) == (base == "/"), line
            assert os.path.samefile(os.path.join(base_dir, line), os.path.join(merged_dir, image)), line


def test_attachment_base_needs_a_folder(suite, tmp_path):
    r = run("batch", suite["expected"], suite["actual"], "--report", str(tmp_path / "r"), "--junit-attachment-base", "")
    assert r.returncode == 2 and b"--junit-attachment-base" in r.stderr
    m = run("merge-reports", str(tmp_path / "m"), suite["report"], "--junit-attachment-base", "")
    assert m.returncode == 2 and b"--junit-attachment-base" in m.stderr
