"""merge-reports across machines: shards written from different working
folders and workspaces, with the trees spelled differently, merge into the
single run's report; shards that are not of one run are refused with a
message naming the field that differs.

Run with pytest; OVIMAR_HOST names the ovimar program."""
import filecmp
import json
import os
import re
import shutil

import pytest

from report_support import junit_without_timings, load, run, save, without_timings, write_trees

GATES = ["--max-diff-pixels", "2", "--perceptual", "--quiet"]


def same_files(a, b):
    cmp = filecmp.dircmp(a, b)
    assert (cmp.left_only, cmp.right_only) == ([], []), (a, b)
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    assert (mismatch, errors) == ([], []), (a, b)
    for sub in cmp.common_dirs:
        same_files(os.path.join(a, sub), os.path.join(b, sub))


def test_shards_from_two_machines_merge_to_the_single_run(tmp_path):
    # Two workspaces holding the same checkout, as two CI runners would.
    ws_a, ws_b = tmp_path / "runner-a" / "ws", tmp_path / "runner-b" / "builds" / "ws"
    write_trees(str(ws_a))
    write_trees(str(ws_b))
    (ws_a / "sub").mkdir()

    single = run("batch", "expected", "actual", "--report", "single", *GATES, cwd=str(ws_a))
    assert single.returncode in (0, 1), single.stderr
    # Shard 1: relative trees with trailing slashes, from a subfolder.
    s1 = run("batch", "../expected/", "../actual/", "--report", "../shard-1", "--shard", "1/2", *GATES, cwd=str(ws_a / "sub"))
    # Shard 2: absolute trees in another workspace, one with a trailing slash.
    s2 = run("batch", str(ws_b / "expected"), str(ws_b / "actual") + "/", "--report", str(ws_b / "shard-2"),
             "--shard", "2/2", *GATES, cwd=str(tmp_path))
    assert s1.returncode in (0, 1) and s2.returncode in (0, 1), (s1.stderr, s2.stderr)

    r1, r2 = load(str(ws_a / "shard-1")), load(str(ws_b / "shard-2"))
    # The trees as given, the items relative to them.
    assert (r1["expected_dir"], r1["actual_dir"]) == ("../expected/", "../actual/")
    assert (r2["expected_dir"], r2["actual_dir"]) == (str(ws_b / "expected"), str(ws_b / "actual") + "/")
    assert all(not i["path"].startswith(("/", ".")) for i in r1["items"] + r2["items"])
    assert r1["items"] and r2["items"], "both shards have items"

    # The artifacts downloaded side by side, merged from a third folder.
    artifacts = tmp_path / "artifacts"
    shutil.copytree(ws_a / "shard-1", artifacts / "shard-1")
    shutil.copytree(ws_b / "shard-2", artifacts / "shard-2")
    (tmp_path / "merge").mkdir()
    m = run("merge-reports", "merged", str(artifacts / "shard-2") + "/", "../artifacts/shard-1", cwd=str(tmp_path / "merge"))
    assert m.returncode == single.returncode, m.stderr
    assert m.stderr == b""
    merged_dir, single_dir = str(tmp_path / "merge" / "merged"), str(ws_a / "single")
    merged, one = load(merged_dir), load(single_dir)
    t = one["totals"]
    line = "merged 2 shards: %d items: %d passed, %d failed, %d new, %d missing, %d error; report: merged/index.html\n" % (
        t["items"], t["passed"], t["failed"], t["new"], t["missing"], t["error"])
    assert m.stdout.decode() == line

    a, b = without_timings(merged), without_timings(one)
    assert [i["path"] for i in a["items"]] == [i["path"] for i in b["items"]]
    for x, y in zip(a["items"], b["items"]):
        assert x == y, {k: (x.get(k), y.get(k)) for k in set(x) | set(y) if x.get(k) != y.get(k)}
    assert a == b
    assert (merged["expected_dir"], merged["actual_dir"]) == (r1["expected_dir"], r1["actual_dir"]), "shard 1's spelling"
    assert merged["ok"] == (m.returncode == 0)
    assert junit_without_timings(os.path.join(merged_dir, "junit.xml"), "merged") == \
        junit_without_timings(os.path.join(single_dir, "junit.xml"), "single")
    same_files(os.path.join(merged_dir, "images"), os.path.join(single_dir, "images"))
    # The page carries the merged record.
    with open(os.path.join(merged_dir, "index.html"), encoding="utf-8") as f:
        html = f.read()
    opening = '<script id="report-data" type="application/json">'
    start = html.index(opening) + len(opening)
    embedded = html[start:html.index("</script>", start)]
    assert "<" not in embedded
    with open(os.path.join(merged_dir, "report.json"), encoding="utf-8") as f:
        assert json.loads(embedded) == json.load(f)


def edit(key, value):
    def change(report):
        section, _, name = key.partition(".")
        report[section][name] = value
    return change


# (what differs in the second shard, the field the message must name, both values as shown)
MISMATCHES = [
    (["--max-diff-pixels", "3"], None, "gates.max_diff_pixels", ("3", "2")),
    (["--min-similarity", "99.5"], None, "gates.min_similarity", ("99.5", "null")),
    (["--perceptual"], None, "options.perceptual", ("true", "false")),
    (["--max-pixels", "100000"], None, "options.max_pixels", ("100000", "268435456")),
    (["--threshold", "0.1"], None, "options.antialiasing", ('"ignore"', "null")),
    ([], edit("options.size_change_canvas", "pad"), "options.size_change_canvas", ('"pad"', '"resize"')),
    ([], edit("options.from_a_later_version", 1), "options.from_a_later_version", ("1", "(not recorded)")),
]


@pytest.fixture(scope="module")
def trees(tmp_path_factory):
    root = tmp_path_factory.mktemp("trees")
    return write_trees(str(root))


def shard(trees, report, index, count, *extra):
    """A shard's report, with --max-diff-pixels 2 unless extra gives another."""
    gate = [] if "--max-diff-pixels" in extra else ["--max-diff-pixels", "2"]
    r = run("batch", *trees, "--report", report, "--shard", "%d/%d" % (index, count), *gate, "--quiet", *extra)
    assert r.returncode in (0, 1), r.stderr
    return report


@pytest.mark.parametrize("extra,change,field,values", MISMATCHES, ids=[m[2] for m in MISMATCHES])
def test_a_real_mismatch_names_its_field(trees, tmp_path, extra, change, field, values):
    a = shard(trees, str(tmp_path / "a"), 1, 2)
    b = shard(trees, str(tmp_path / "b"), 2, 2, *extra)
    if change:
        report = load(b)
        change(report)
        save(b, report)
    out = str(tmp_path / "out")
    m = run("merge-reports", out, a, b)
    assert m.returncode == 2
    err = m.stderr.decode()
    assert "%s %s" % (field, values[0]) in err and "%s %s" % (field, values[1]) in err, err
    assert m.stdout == b""
    assert not os.path.exists(os.path.join(out, "report.json"))


def test_other_shard_counts_and_versions_are_named(trees, tmp_path):
    a = shard(trees, str(tmp_path / "a"), 1, 2)
    b = shard(trees, str(tmp_path / "b"), 2, 3)
    m = run("merge-reports", str(tmp_path / "out"), a, b)
    assert m.returncode == 2 and re.search(rb"with shard.count 3, .* with shard.count 2", m.stderr), m.stderr

    c = shard(trees, str(tmp_path / "c"), 2, 2)
    report = load(c)
    report["ovimar_version"] = "0.0.1"
    save(c, report)
    m = run("merge-reports", str(tmp_path / "out"), a, c)
    assert m.returncode == 2 and b"with ovimar_version 0.0.1, " in m.stderr, m.stderr

    # A shard written in the older format (read, but not merged with a newer one).
    d = shard(trees, str(tmp_path / "d"), 2, 2)
    report = load(d)
    report["version"] = 1
    for key in ("threshold", "antialiasing", "size_change_canvas"):
        del report["options"][key]
    for item in report["items"]:
        del item["counted_pixels"], item["antialiased_pixels"]
    save(d, report)
    m = run("merge-reports", str(tmp_path / "out"), a, d)
    assert m.returncode == 2 and re.search(rb"with format version 1, .* with format version 2", m.stderr), m.stderr


def test_one_machine_merging_its_own_shards_is_unchanged(trees, tmp_path):
    a = shard(trees, str(tmp_path / "a"), 1, 2)
    b = shard(trees, str(tmp_path / "b"), 2, 2)
    m = run("merge-reports", str(tmp_path / "out"), b, a)
    assert m.returncode in (0, 1) and m.stdout.startswith(b"merged 2 shards: "), m.stderr
    merged = load(str(tmp_path / "out"))
    assert merged["shard"] == {"index": 1, "count": 1}
    assert merged["expected_dir"] == load(a)["expected_dir"]
    assert json.dumps(merged["options"]) == json.dumps(load(a)["options"])
