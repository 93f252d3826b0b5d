"""The ovimar_snapshot fixture under real pytest runs (run by pytest).

Each run writes a fixture project into a temporary folder (a test module
driven by cases.json, generated PNGs, the baselines each case starts from)
and runs Debian's pytest on it, alone and with pytest-xdist's ``-n 2``,
then checks the exit status, the JUnit XML (each test's outcome, message
and attachments), standard output and the files in the snapshots folder.
OVIMAR_CLI names the ovimar program under test and OVIMAR_LIBRARY the
library the package loads.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import venv
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
PYTHON_DIR = HERE.parent
ROOT = PYTHON_DIR.parent
sys.path.insert(0, str(ROOT / "tests"))
from image_files import bmp_bytes, changed, pattern, png_bytes  # noqa: E402

SAMPLES = Path(os.environ.get("OVIMAR_SAMPLES", ROOT / "samples"))
CLI = os.environ.get("OVIMAR_CLI")

if not CLI:
    pytest.skip("OVIMAR_CLI is not set to the ovimar program under test", allow_module_level=True)


def flat(w, h):
    return [[(40, 120, 200, 255)] * w for _ in range(h)]


def drift(pixels, levels):
    """Every colour channel moved by `levels`, as a renderer's colour drift does."""
    return [[(r + levels, g + levels, b + levels, a) for r, g, b, a in row] for row in pixels]


def edge(aa=False, spot=False):
    """20x10: white on the left, black from x = 10; `aa` makes column 10 grey,
    an anti-aliased edge, and `spot` adds a red 2x2 square at 2,2 (a real change)."""
    def pixel(x, y):
        if spot and 2 <= x < 4 and 2 <= y < 4:
            return (255, 0, 0, 255)
        if x < 10:
            return (255, 255, 255, 255)
        return (128, 128, 128, 255) if aa and x == 10 else (0, 0, 0, 255)
    return [[pixel(x, y) for x in range(20)] for y in range(10)]


IMAGES = {
    "base.png": png_bytes(20, 10, pattern(20, 10)),
    "base-level9.png": png_bytes(20, 10, pattern(20, 10), level=9),  # the same pixels in other bytes
    "five.png": png_bytes(20, 10, changed(pattern(20, 10), 5)),
    "wide.png": png_bytes(24, 10, pattern(24, 10)),
    "flat.png": png_bytes(20, 10, flat(20, 10)),
    "flat-large.png": png_bytes(40, 20, flat(40, 20)),
    "other.png": png_bytes(20, 10, pattern(20, 10, 1)),
    "broken.png": b"\x89PNG\r\n\x1a\nnot a PNG stream",
    "base.bmp": bmp_bytes(20, 10, pattern(20, 10)),
    "five.bmp": bmp_bytes(20, 10, changed(pattern(20, 10), 5)),
    "drift.png": png_bytes(20, 10, drift(pattern(20, 10), 3)),
    "flat-plus1.png": png_bytes(20, 10, drift(flat(20, 10), 1)),
    "edge.png": png_bytes(20, 10, edge()),
    "edge-aa.png": png_bytes(20, 10, edge(aa=True)),
    "edge-aa-spot.png": png_bytes(20, 10, edge(aa=True, spot=True)),
}

try:
    import PIL.Image  # noqa: F401
    HAVE_PIL = True
except ImportError:
    HAVE_PIL = False

# Each case is one test function of the fixture module. `shots` are its
# ovimar_snapshot calls in order; `baselines` the files it starts from (by
# counter); each mode says what that run expects: "pass", "written" (the
# actual image becomes the baseline), "updated" (the same for a failing
# baseline), or patterns the failure message must hold. A case without a
# mode is left out of that run.
CASES = [
    dict(id="identical", shots=[dict(image="base.png")], baselines=["base.png"],
         default="pass", update="pass", new="pass", nocli="pass"),
    dict(id="same_pixels", shots=[dict(image="base-level9.png")], baselines=["base.png"],
         default="pass", update="pass", nocli=[r"OVIMAR_CLI=\S+: no such executable file",
                                              r"Set OVIMAR_CLI to the path of the ovimar program"]),
    dict(id="any_pixel", shots=[dict(image="five.png", as_path=True)], baselines=["base.png"], failure_files=True,
         default=[r"max_diff_pixels: 5 differing pixels, the limit is 0",
                  r"expected: 20x10  \S+/__image_snapshots__/test_snap/test_any_pixel-1\.png",
                  r"actual:   20x10  \S+/__image_snapshots__/__diff_output__/test_snap/test_any_pixel-1-actual\.png",
                  r"diff:     \S+/__image_snapshots__/__diff_output__/test_snap/test_any_pixel-1-diff\.png",
                  r"5 of 200 pixels differ \(ratio 0\.025\)",
                  r"largest changes: 1x1 at 0,0 \(1 pixel\), 1x1 at 3,1 \(1 pixel\), 1x1 at 6,2 \(1 pixel\); 5 regions",
                  r"--ovimar-update to accept"],
         update="updated", new=[r"max_diff_pixels: 5"]),
    dict(id="within_limit", shots=[dict(image="five.png", gates=dict(max_diff_pixels=5))], baselines=["base.png"],
         default="pass"),
    dict(id="ratio", shots=[dict(image="five.png", gates=dict(max_diff_ratio=0.01))], baselines=["base.png"],
         failure_files=True, default=[r"max_diff_ratio: a ratio of 0\.025 differs, the limit is 0\.01"]),
    dict(id="similarity", shots=[dict(image="five.png", gates=dict(min_similarity=99.9))], baselines=["base.png"],
         default=[r"min_similarity: the similarity is 99\.6\d*, the limit is 99\.9"]),
    dict(id="perceptual", shots=[dict(image="dashboard-after.png", gates=dict(min_perceptual=90))],
         baselines=["dashboard-before.png"],
         default=[r"min_perceptual: the perceptual similarity is 87\.5, the limit is 90", r"3025 of 64000 pixels"]),
    dict(id="size_change", shots=[dict(image="wide.png", gates=dict(max_diff_ratio=1))], baselines=["base.png"],
         failure_files=True, default=[r"the size changed from 20x10 to 24x10", r"expected: 20x10", r"actual:   24x10"]),
    dict(id="size_allowed", shots=[dict(image="flat-large.png", gates=dict(allow_size_change=True))],
         baselines=["flat.png"], default="pass"),
    dict(id="size_resize", shots=[dict(image="flat-large.png", gates=dict(allow_size_change="resize"))],
         baselines=["flat.png"], default="pass"),
    dict(id="size_resized_canvas", shots=[dict(image="wide.png", gates=dict(allow_size_change=True))],
         baselines=["base.png"], default=[r"canvas:   20x10, the actual image resized to the baseline's size"]),
    # "pad": the 20 columns both have match, the 4 padded ones all differ.
    dict(id="size_pad", shots=[dict(image="wide.png", gates=dict(allow_size_change="pad"))], baselines=["base.png"],
         failure_files=True,
         default=[r"max_diff_pixels: 40 differing pixels, the limit is 0", r"expected: 20x10", r"actual:   24x10",
                  r"canvas:   24x10, padded", r"^40 of 240 pixels differ \(ratio 0\.16666666666666666\)$",
                  r"largest changes: 4x10 at 20,0 \(40 pixels\)$"]),
    dict(id="size_pad_either",
         shots=[dict(image="wide.png", gates=dict(allow_size_change="pad", max_diff_pixels=40)),
                dict(image="base.png", gates=dict(allow_size_change="pad", max_diff_pixels=40))],
         baselines=["base.png", "wide.png"], default="pass"),
    # The pixel rule: exact by default, a colour distance with a threshold.
    dict(id="drift_exact", shots=[dict(image="drift.png")], baselines=["base.png"],
         default=[r"max_diff_pixels: 200 differing pixels, the limit is 0",
                  r"^200 of 200 pixels differ \(ratio 1\.0\), similarity"]),
    dict(id="drift_threshold", shots=[dict(image="drift.png", gates=dict(threshold=0.1))], baselines=["base.png"],
         default="pass", update="pass", new="pass"),
    dict(id="one_level_exact", shots=[dict(image="flat-plus1.png")], baselines=["flat.png"], default="pass"),
    dict(id="one_level_threshold_0", shots=[dict(image="flat-plus1.png", gates=dict(threshold=0))], baselines=["flat.png"],
         default=[r"max_diff_pixels: 200 differing pixels at threshold 0 \(0 anti-aliased pixels ignored\), the limit is 0",
                  r"^200 of 200 pixels differ at threshold 0 \(ratio 1\.0\), 0 anti-aliased pixels ignored; "
                  r"0 by the exact rule, similarity"]),
    dict(id="aa_ignored", shots=[dict(image="edge-aa.png", gates=dict(threshold=0.1))], baselines=["edge.png"],
         default="pass"),
    dict(id="aa_counted", shots=[dict(image="edge-aa.png", gates=dict(threshold=0.1, antialiasing="count"))],
         baselines=["edge.png"], failure_files=True,
         default=[r"max_diff_pixels: 10 differing pixels at threshold 0\.1 \(anti-aliased pixels counted\), the limit is 0",
                  r"^10 of 200 pixels differ at threshold 0\.1 \(ratio 0\.05\), anti-aliased pixels counted; "
                  r"10 by the exact rule", r"largest changes: 1x10 at 10,0 \(10 pixels\)$"]),
    dict(id="aa_beside_change",
         shots=[dict(image="edge-aa-spot.png",
                     gates=dict(threshold=0.1, antialiasing="ignore", max_diff_pixels=3, max_diff_ratio=0.01))],
         baselines=["edge.png"],
         default=[r"max_diff_pixels: 4 differing pixels at threshold 0\.1 \(10 anti-aliased pixels ignored\), the limit is 3",
                  r"max_diff_ratio: a ratio of 0\.02 differs at threshold 0\.1 \(10 anti-aliased pixels ignored\), "
                  r"the limit is 0\.01",
                  r"^4 of 200 pixels differ at threshold 0\.1 \(ratio 0\.02\), 10 anti-aliased pixels ignored; "
                  r"14 by the exact rule", r"largest changes: 2x2 at 2,2 \(4 pixels\)$"]),
    dict(id="threshold_masks",
         shots=[dict(image="edge-aa-spot.png",
                     gates=dict(threshold=0.1, antialiasing="count", masks=[dict(x=0, y=0, width=5, height=5)]))],
         baselines=["edge.png"],
         default=[r"max_diff_pixels: 10 differing pixels outside the masks at threshold 0\.1 "
                  r"\(anti-aliased pixels counted\), the limit is 0",
                  r"^10 of 200 pixels outside the masks differ at threshold 0\.1 \(ratio 0\.05\), "
                  r"anti-aliased pixels counted; 14 by the exact rule", r"largest changes: 1x10 at 10,0 \(10 pixels\)$"]),
    # Wrong values are the plugin's errors, before any image is read.
    dict(id="threshold_above_1", shots=[dict(image="base.png", gates=dict(threshold=1.5))], baselines=["base.png"],
         default=[r"ValueError: ovimar_snapshot: threshold must be a number from 0 to 1 .*, not 1\.5"]),
    dict(id="threshold_text", shots=[dict(image="base.png", gates=dict(threshold="0.1"))], baselines=["base.png"],
         default=[r"TypeError: ovimar_snapshot: threshold must be a number from 0 to 1, not '0\.1'"]),
    dict(id="antialiasing_unknown", shots=[dict(image="base.png", gates=dict(threshold=0.1, antialiasing="off"))],
         baselines=["base.png"], default=[r"ValueError: ovimar_snapshot: antialiasing must be 'ignore' or 'count', not 'off'"]),
    dict(id="antialiasing_alone", shots=[dict(image="five.png", gates=dict(antialiasing="count"))], baselines=["base.png"],
         default=[r"ValueError: ovimar_snapshot: antialiasing applies only with a threshold"]),
    dict(id="size_change_unknown", shots=[dict(image="wide.png", gates=dict(allow_size_change="crop"))],
         baselines=["base.png"],
         default=[r"ValueError: ovimar_snapshot: allow_size_change must be True \(or 'resize'\), 'pad' or False, not 'crop'"]),
    dict(id="masked", shots=[dict(image="five.png", gates=dict(masks=[dict(x=0, y=0, width=13, height=5)]))],
         baselines=["base.png"], default="pass"),
    dict(id="outside_masks", shots=[dict(image="five.png", gates=dict(masks=[(0, 0, 10, 10), (15, 0, 5, 5)]))],
         baselines=["base.png"],
         default=[r"max_diff_pixels: 1 differing pixels outside the masks, the limit is 0",
                  r"5 of 200 pixels differ .*, 1 outside the masks", r"largest changes: 1x1 at 12,4 \(1 pixel\)$"]),
    dict(id="missing", shots=[dict(image="other.png")], baselines=[],
         default=[r"no baseline image \S+/test_missing-1\.png", r"--ovimar-update=new to write"],
         update="written", new="written"),
    dict(id="two", shots=[dict(image="base.png"), dict(image="other.png")], baselines=[],
         default=[r"no baseline image \S+/test_two-1\.png"], update="written", new="written"),
    dict(id="second_differs", shots=[dict(image="base.png"), dict(image="five.png")], baselines=["base.png", "base.png"],
         default=[r"test_second_differs-2\.png differs", r"test_second_differs-2-diff\.png"], update="updated"),
    dict(id="named", shots=[dict(image="other.png", name="mobile")], baselines=[], update="written", new="written",
         default=[r"no baseline image \S+/test_named-mobile\.png"]),
    dict(id="undecodable", shots=[dict(image="broken.png")], baselines=["base.png"],
         default=[r"SnapshotError: ovimar_snapshot: ovimar compare could not compare the images"],
         update=[r"could not compare the images"]),
    dict(id="bmp", shots=[dict(image="base.bmp"), dict(image="five.bmp")], baselines=["base.bmp", "base.bmp"],
         ext="bmp", default=[r"max_diff_pixels: 5 differing pixels", r"test_bmp-2-actual\.bmp"], update="updated"),
    dict(id="pixel_limit", shots=[dict(image="five.png", gates=dict(max_pixels=100))], baselines=["base.png"],
         default=[r"could not compare the images: .*100"]),
    dict(id="unknown_gate", shots=[dict(image="base.png", gates=dict(failure_threshold=0.1))], baselines=["base.png"],
         default=[r"unknown gate 'failure_threshold'"]),
]
if HAVE_PIL:
    # A PIL image: saved as PNG, other bytes than the baseline's, the same pixels.
    CASES.append(dict(id="pil_image", shots=[dict(pil=True)], baselines=["flat.png"], default="pass",
                      update="pass"))

TEST_MODULE = '''
import json, os
HERE = os.path.dirname(os.path.abspath(__file__))
CASES = json.load(open(os.path.join(HERE, "cases.json")))


def make(case):
    def test(ovimar_snapshot):
        for shot in case["shots"]:
            if shot.get("pil"):
                from PIL import Image
                actual = Image.new("RGBA", (20, 10), (40, 120, 200, 255))
            else:
                path = os.path.join(HERE, "images", shot["image"])
                actual = path if shot.get("as_path") else open(path, "rb").read()
            gates = shot.get("gates", {})
            if "masks" in gates:
                gates = dict(gates, masks=[m if isinstance(m, dict) else tuple(m) for m in gates["masks"]])
            ovimar_snapshot(actual, name=shot.get("name"), **gates)
    return test


for case in CASES:
    globals()["test_" + case["id"]] = make(case)
'''


def baseline_name(case, i):
    shot = case["shots"][i]
    return "test_%s-%s.%s" % (case["id"], shot.get("name") or i + 1, case.get("ext", "png"))


def environment(**extra):
    env = dict(os.environ)
    env.pop("CI", None)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["PYTHONPATH"] = str(PYTHON_DIR) + os.pathsep + env.get("PYTHONPATH", "")
    # The fixture project's tests load no other plugin from the environment
    # than the ones named on the command line (xdist among them).
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + "/usr/bin:/bin"
    env.update(extra)
    return env


def make_project(tmp_path, cases, ini=""):
    project = tmp_path / "project"
    (project / "images").mkdir(parents=True)
    for name, data in IMAGES.items():
        (project / "images" / name).write_bytes(data)
    for name in ("dashboard-before.png", "dashboard-after.png"):
        shutil.copyfile(SAMPLES / name, project / "images" / name)
    (project / "cases.json").write_text(json.dumps(cases))
    (project / "test_snap.py").write_text(TEST_MODULE)
    (project / "pytest.ini").write_text("[pytest]\n" + ini)
    return project


def run_mode(tmp_path, mode, args=(), folder="__image_snapshots__", ini="", python=None, plugin=True, env=None):
    cases = [c for c in CASES if mode in c]
    project = make_project(tmp_path, cases, ini)
    snaps = project / folder / "test_snap"
    snaps.mkdir(parents=True)
    for case in cases:
        for i, image in enumerate(case["baselines"]):
            shutil.copyfile(project / "images" / image, snaps / baseline_name(case, i))
    # Files of the user's beside the plugin's own, named like neither a
    # baseline nor a failure image: every mode leaves them as they are.
    users = {snaps / "test_notes.png": b"a baseline folder's own file",
             project / folder / "__diff_output__" / "test_snap" / "test_any_pixel-old.png": b"an earlier run's",
             project / folder / "__diff_output__" / "README": b"kept"}
    for path, data in users.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    junit = tmp_path / "junit.xml"
    command = [python or sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-o", "junit_logging=system-out",
               "--junitxml", str(junit), "-rA"]
    if plugin:
        command += ["-p", "ovimar.pytest_plugin"]
    command += list(args)
    run = subprocess.run(command, cwd=str(project), env=env or environment(), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
    detail = "%s\nexit %d\n%s" % (" ".join(command), run.returncode, run.stdout)
    failing = any(isinstance(c[mode], list) for c in cases)
    assert run.returncode == (1 if failing else 0), detail

    results = {}
    for case_el in ET.parse(str(junit)).getroot().iter("testcase"):
        failure = case_el.find("failure")
        props = [p.get("value") for p in case_el.iter("property") if p.get("name") == "attachment"]
        out = case_el.find("system-out")
        results[case_el.get("name")] = dict(
            failure=None if failure is None else (failure.get("message", "") + "\n" + (failure.text or "")),
            attachments=props, stdout=out.text if out is not None and out.text else "")
    written = updated = 0
    for case in cases:
        name = "test_" + case["id"]
        result = results.get(name)
        assert result is not None, "%s: not in the JUnit XML\n%s" % (name, detail)
        expect = case[mode]
        if isinstance(expect, list):
            assert result["failure"] is not None, "%s passed, expected a failure\n%s" % (name, detail)
            for pattern in expect:
                assert re.search(pattern, result["failure"], re.M), \
                    "%s: %r not in the message:\n%s" % (name, pattern, result["failure"])
        else:
            assert result["failure"] is None, "%s failed:\n%s" % (name, result["failure"])
        for i, shot in enumerate(case["shots"]):
            target = snaps / baseline_name(case, i)
            now = target.read_bytes() if target.exists() else None
            start = (project / "images" / case["baselines"][i]).read_bytes() if i < len(case["baselines"]) else None
            received = None if shot.get("pil") else (project / "images" / shot["image"]).read_bytes()
            if expect == "written":
                assert now == received, "%s: baseline %d written with the actual bytes" % (name, i + 1)
                written += 1
            elif expect == "updated" and start != received:
                assert now == received, "%s: baseline %d replaced by the actual image" % (name, i + 1)
                updated += 1
            else:
                assert now == start, "%s: baseline %d left as it was" % (name, i + 1)
        failures = project / folder / "__diff_output__" / "test_snap"
        stem = baseline_name(case, 0).rsplit(".", 1)[0]
        actual_out, diff_out = failures / (stem + "-actual.png"), failures / (stem + "-diff.png")
        if case.get("failure_files") and isinstance(expect, list):
            assert actual_out.read_bytes() == (project / "images" / case["shots"][0]["image"]).read_bytes()
            assert diff_out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
            # Named in JUnit: as properties, and as attachment lines in its system-out.
            assert result["attachments"] == [str(actual_out), str(diff_out)], result
            for path in (actual_out, diff_out):
                assert "[[ATTACHMENT|%s]]" % path in result["stdout"], result["stdout"]
        elif not isinstance(expect, list):
            assert not actual_out.exists() and not diff_out.exists(), "%s: no failure images" % name
            assert result["attachments"] == []
    leftovers = [p for p in (project / folder).rglob("*.tmp")]
    assert leftovers == []
    for path, data in users.items():
        assert path.read_bytes() == data, "%s: a file the plugin did not write changed" % path
    summary = [line for line in run.stdout.splitlines() if line.startswith("ovimar image snapshots:")]
    parts = ["%d %s" % (n, k) for n, k in ((written, "written"), (updated, "updated")) if n]
    if parts:
        assert summary and summary[0].startswith("ovimar image snapshots: " + ", ".join(parts)), run.stdout
    if mode == "default":
        assert summary and "failed" in summary[0], run.stdout
    return run


def test_default_mode(tmp_path):
    run_mode(tmp_path, "default")


def test_default_mode_under_xdist(tmp_path):
    pytest.importorskip("xdist", reason="pytest-xdist is not installed (Debian's python3-pytest-xdist)")
    run = run_mode(tmp_path, "default", ["-n", "2"])
    assert "2 workers" in run.stdout or "gw1" in run.stdout, run.stdout
    # Every failure is counted once, across the workers.
    failed = sum(1 for c in CASES if isinstance(c["default"], list)
                 and c["id"] not in ("unknown_gate", "undecodable", "pixel_limit", "threshold_above_1", "threshold_text",
                                     "antialiasing_unknown", "antialiasing_alone", "size_change_unknown"))
    assert "ovimar image snapshots: %d failed" % failed in run.stdout, run.stdout


def test_update_writes_failing_and_missing(tmp_path):
    run_mode(tmp_path, "update", ["--ovimar-update"])


def test_update_under_xdist(tmp_path):
    pytest.importorskip("xdist", reason="pytest-xdist is not installed (Debian's python3-pytest-xdist)")
    run_mode(tmp_path, "update", ["-n", "2", "--ovimar-update=all"])


def test_update_new_writes_only_missing(tmp_path):
    # Also in a snapshots folder named by the ini option.
    run_mode(tmp_path, "new", ["--ovimar-update=new"], folder="shots", ini="ovimar_snapshot_dir = shots\n")


@pytest.mark.skipif(not HAVE_PIL, reason="Pillow is not installed (Debian's python3-pil): the runs leave the PIL case out")
def test_the_runs_include_a_pil_image():
    assert any(c["id"] == "pil_image" for c in CASES)


def test_identical_bytes_need_no_program(tmp_path):
    run_mode(tmp_path, "nocli", env=environment(OVIMAR_CLI=str(tmp_path / "no-such-ovimar")))


def test_bad_update_value_is_a_usage_error(tmp_path):
    project = make_project(tmp_path, [])
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-p", "ovimar.pytest_plugin",
                          "--ovimar-update=everything"], cwd=str(project), env=environment(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
    assert run.returncode == 4, run.stdout
    assert "--ovimar-update: invalid choice: 'everything'" in run.stdout


def test_installed_package_registers_the_plugin(tmp_path):
    """pip installs the package into a venv that sees Debian's pytest; its
    pytest then finds the fixture through the entry point, with no -p."""
    wheels = Path("/usr/share/python-wheels")
    if not any(wheels.glob("setuptools-*.whl")):
        pytest.skip("no setuptools wheel in /usr/share/python-wheels (Debian's python3-setuptools-whl)")
    env_dir = tmp_path / "venv"
    venv.EnvBuilder(with_pip=True, system_site_packages=True).create(str(env_dir))
    python = str(env_dir / "bin" / "python")
    build = tmp_path / "src"
    shutil.copytree(str(PYTHON_DIR), str(build), ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    # The pure-Python package (the library comes from OVIMAR_LIBRARY), its
    # version read from the source tree's CMakeLists.txt.
    build_env = dict(os.environ, OVIMAR_PYTHON_SYSTEM_LIBRARY="1", OVIMAR_SOURCE_DIR=str(PYTHON_DIR.parent))
    install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--find-links", str(wheels), str(build)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=300,
                             env=build_env)
    assert install.returncode == 0, install.stdout
    env = environment(PYTHONPATH="")
    env.pop("PYTHONPATH")
    run_mode(tmp_path, "new", ["--ovimar-update=new"], python=python, plugin=False, env=env)
