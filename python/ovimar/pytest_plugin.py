"""Image snapshots for pytest: the ``ovimar_snapshot`` fixture.

    def test_dashboard(ovimar_snapshot):
        ovimar_snapshot(render_dashboard())              # a path, bytes, or a PIL image
        ovimar_snapshot("shot.png", name="mobile", max_diff_pixels=20)

The plugin registers through the ``pytest11`` entry point when the package
is installed (or load it with ``-p ovimar.pytest_plugin``). Baselines live
in ``__image_snapshots__/<module>/`` beside the test module (the ini option
``ovimar_snapshot_dir`` names another folder), one file per call, named
from the test's node id and a counter (or the ``name`` given).

``--ovimar-update`` writes failing and missing baselines, and
``--ovimar-update=new`` only missing ones. Without either a missing baseline
fails, which is the safe default for CI.

Byte-identical images pass at once. Any other pair is judged by the
``ovimar compare`` program, which owns the pixel, region and mask rules;
the gates and the pixel rule (``threshold``, ``antialiasing``) are its
options under Python names. On a failure the actual and
difference images are written under ``__diff_output__`` in the snapshots
folder, named in the assertion message, printed as ``[[ATTACHMENT|path]]``
lines and added to the test's ``user_properties`` (so ``--junitxml`` names
them).
"""

import hashlib
import io
import json
import math
import numbers
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

import pytest

CLI_VARIABLE = "OVIMAR_CLI"
DEFAULT_DIR = "__image_snapshots__"
DIFF_FOLDER = "__diff_output__"

# The gates: Python name -> the program's option.
_GATES = {
    "max_diff_pixels": "--max-diff-pixels",
    "max_diff_ratio": "--max-diff-ratio",
    "min_similarity": "--min-similarity",
    "min_perceptual": "--min-perceptual",
    "max_pixels": "--max-pixels",
}
_GATE_NAMES = {
    "max-diff-pixels": "max_diff_pixels",
    "max-diff-ratio": "max_diff_ratio",
    "min-similarity": "min_similarity",
    "min-perceptual": "min_perceptual",
    "fail-on-size-change": "allow_size_change",
}
_KNOWN = sorted(list(_GATES) + ["threshold", "antialiasing", "allow_size_change", "masks"])
_ANTIALIASING = ("ignore", "count")


class SnapshotError(Exception):
    """The images could not be compared (an unreadable image, a bad option, no program)."""


# ---- the ovimar program -------------------------------------------------------------
def find_cli():
    """OVIMAR_CLI when set (and then only that); else the ``ovimar`` installed
    into this interpreter's scripts folder; else ``ovimar`` on PATH."""
    __tracebackhide__ = True
    configured = os.environ.get(CLI_VARIABLE)
    if configured:
        if os.path.isfile(configured) and os.access(configured, os.X_OK):
            return configured
        raise SnapshotError(
            "the ovimar program was not found: %s=%s: no such executable file\n"
            "Set %s to the path of the ovimar program." % (CLI_VARIABLE, configured, CLI_VARIABLE))
    scripts = sysconfig.get_path("scripts")
    beside = os.path.join(scripts, "ovimar") if scripts else None
    if beside and os.path.isfile(beside) and os.access(beside, os.X_OK):
        return beside
    found = shutil.which("ovimar")
    if found:
        return found
    raise SnapshotError(
        "the ovimar program was not found; tried:\n  %s: not set\n  %s: no such executable file\n"
        "  ovimar on PATH: not found\nSet %s to the path of the ovimar program."
        % (CLI_VARIABLE, beside or "the interpreter's scripts folder", CLI_VARIABLE))


# ---- options ------------------------------------------------------------------------
def _number(name, value):
    __tracebackhide__ = True
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("ovimar_snapshot: %s must be a number, not %s" % (name, type(value).__name__))
    if isinstance(value, numbers.Integral):
        return str(int(value))
    value = float(value)
    if not math.isfinite(value):
        raise ValueError("ovimar_snapshot: %s must be finite, not %r" % (name, value))
    return repr(value)


def _mask(i, mask):
    __tracebackhide__ = True
    if isinstance(mask, dict):
        keys = ("x", "y", "width", "height")
        if sorted(mask) != sorted(keys):
            raise ValueError("ovimar_snapshot: masks[%d] must have the keys x, y, width and height, not %s"
                             % (i, ", ".join(map(str, mask)) or "none"))
        values = [mask[k] for k in keys]
    else:
        try:
            values = list(mask)
        except TypeError:
            raise TypeError("ovimar_snapshot: masks[%d] must be a dict {x, y, width, height} or a 4-tuple" % i)
        if len(values) != 4:
            raise ValueError("ovimar_snapshot: masks[%d] must have 4 values (x, y, width, height)" % i)
    for v in values:
        if isinstance(v, bool) or not isinstance(v, numbers.Integral):
            raise TypeError("ovimar_snapshot: masks[%d] must hold whole numbers, not %r" % (i, v))
    return "--mask=%d,%d,%d,%d" % tuple(int(v) for v in values)


def gate_arguments(gates):
    """The program's options for the gates given as keyword arguments."""
    __tracebackhide__ = True
    unknown = sorted(set(gates) - set(_KNOWN))
    if unknown:
        raise TypeError("ovimar_snapshot: unknown gate %s (known: %s)" % (", ".join(map(repr, unknown)), ", ".join(_KNOWN)))
    args = []
    for name, flag in _GATES.items():
        if gates.get(name) is not None:
            args += [flag, _number(name, gates[name])]
    # The pixel rule. Without a threshold the exact rule applies (a channel
    # off by 3 or more), which has no anti-aliasing question to answer.
    threshold = gates.get("threshold")
    if threshold is not None:
        if isinstance(threshold, bool) or not isinstance(threshold, numbers.Real):
            raise TypeError("ovimar_snapshot: threshold must be a number from 0 to 1, not %r" % (threshold,))
        if not 0 <= threshold <= 1:
            raise ValueError("ovimar_snapshot: threshold must be a number from 0 to 1 (the colour distance at which "
                             "two pixels differ, 0.1 in pixelmatch and Playwright), not %r" % (threshold,))
        args += ["--threshold", _number("threshold", threshold)]
    antialiasing = gates.get("antialiasing")
    if antialiasing is not None:
        if not isinstance(antialiasing, str) or antialiasing not in _ANTIALIASING:
            raise ValueError("ovimar_snapshot: antialiasing must be 'ignore' or 'count', not %r" % (antialiasing,))
        if threshold is None:
            raise ValueError("ovimar_snapshot: antialiasing applies only with a threshold; without one the exact rule "
                             "counts every pixel with a channel off by 3 or more, anti-aliased or not "
                             "(give both, as in threshold=0.1, antialiasing=%r)" % (antialiasing,))
        args += ["--antialiasing", antialiasing]
    allow = gates.get("allow_size_change")
    if allow is not None:
        if allow is True or allow == "resize":
            args.append("--allow-size-change")
        elif allow == "pad":
            args.append("--allow-size-change=pad")
        elif allow is not False:
            raise (ValueError if isinstance(allow, str) else TypeError)(
                "ovimar_snapshot: allow_size_change must be True (or 'resize'), 'pad' or False, not %r" % (allow,))
    masks = gates.get("masks")
    if masks is not None:
        args += [_mask(i, m) for i, m in enumerate(masks)]
    return args


# ---- the actual image -----------------------------------------------------------------
def _format(data):
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    if data[:3] == b"\xff\xd8\xff":
        return "jpg"
    if data[:2] == b"BM":
        return "bmp"
    return None


def _read_actual(actual):
    """(bytes, path or None, extension) of a path, bytes or a PIL image."""
    __tracebackhide__ = True
    path = None
    pil = sys.modules.get("PIL.Image")
    if isinstance(actual, (str, os.PathLike)):
        path = os.path.abspath(os.fsdecode(actual))
        with open(path, "rb") as f:
            data = f.read()
    elif isinstance(actual, (bytes, bytearray, memoryview)):
        data = bytes(actual)
    elif pil is not None and isinstance(actual, pil.Image):
        buffer = io.BytesIO()
        actual.save(buffer, format="PNG")
        data = buffer.getvalue()
    else:
        raise TypeError("ovimar_snapshot: the actual image must be a path, bytes or a PIL image, not %s"
                        % type(actual).__name__)
    ext = _format(data)
    if ext is None:
        raise SnapshotError("ovimar_snapshot: the actual %s is not a PNG, JPEG or BMP image"
                            % ("file %r" % path if path else "image"))
    return data, path, ext


# ---- files --------------------------------------------------------------------------
def _write_atomic(target, data):
    """Writes beside the target and renames over it: a reader (another
    worker, a later run after a crash) sees the old file or the new one."""
    target.parent.mkdir(parents=True, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=str(target.parent), prefix="." + target.name + ".", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, str(target))
    except BaseException:
        try:
            os.unlink(temp)
        except FileNotFoundError:
            pass
        raise


def _remove(path):
    try:
        path.unlink()
    except FileNotFoundError:
        pass


_SAFE = re.compile(r"[^A-Za-z0-9._\-\[\]=+,]+")
_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9._\-]*$")


def _file_stem(text):
    """A file name for a test's node id part: safe characters kept, others
    replaced, with a hash of the original when anything was replaced or cut,
    so that two tests never share a name."""
    safe = _SAFE.sub("_", text.replace("::", "."))
    if safe != text.replace("::", ".") or len(safe) > 150:
        safe = safe[:150] + "-" + hashlib.sha1(text.encode("utf-8", "surrogatepass")).hexdigest()[:8]
    return safe


# ---- outcomes, across xdist workers ------------------------------------------------------
# (An attribute of the config rather than its stash, which older pytest
# versions lack: the plugin is loaded into every pytest of the environment.)
def _counts(config):
    counts = getattr(config, "_ovimar_snapshot_counts", None)
    if counts is None:
        counts = config._ovimar_snapshot_counts = {"written": 0, "updated": 0, "failed": 0}
    return counts


# ---- the fixture --------------------------------------------------------------------
def _size_text(size):
    return "%dx%d" % tuple(size) if size else "unknown size"


def _plural(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def _number_text(value):
    """A number from the program's JSON as the user wrote it: 0 and 1 for
    0.0 and 1.0."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))


def _has_threshold(result):
    return isinstance(result.get("threshold"), (int, float)) and not isinstance(result.get("threshold"), bool)


def _antialiasing_text(result):
    if result.get("antialiasing") == "ignore":
        return "%s ignored" % _plural(result.get("antialiased_pixels", 0), "anti-aliased pixel")
    return "anti-aliased pixels counted"


def _rule_text(result):
    """How the counted pixels were counted, after a count: "" under the
    exact rule, else the threshold and what became of anti-aliased pixels."""
    if not _has_threshold(result):
        return ""
    return " at threshold %s (%s)" % (_number_text(result["threshold"]), _antialiasing_text(result))


def _gate_text(failure, result):
    name = _GATE_NAMES.get(failure["gate"], failure["gate"])
    outside = " outside the masks" if result.get("masks") else ""
    rule = _rule_text(result)
    if failure["gate"] == "max-diff-pixels":
        return "%s: %s differing pixels%s%s, the limit is %s" % (name, failure["value"], outside, rule, failure["limit"])
    if failure["gate"] == "max-diff-ratio":
        return "%s: a ratio of %s%s differs%s, the limit is %s" % (name, failure["value"], outside, rule, failure["limit"])
    if failure["gate"] == "min-similarity":
        return "%s: the similarity is %s, the limit is %s" % (name, failure["value"], failure["limit"])
    if failure["gate"] == "min-perceptual":
        return "%s: the perceptual similarity is %s, the limit is %s" % (name, failure["value"], failure["limit"])
    if failure["gate"] == "fail-on-size-change":
        return ("the size changed from %s to %s (allow_size_change=True compares on the baseline's canvas, "
                "'pad' on one padded to the larger size)"
                % (_size_text(result.get("expected_size")), _size_text(result.get("actual_size"))))
    return "%s: %s, the limit is %s" % (name, failure["value"], failure["limit"])


def _canvas_text(result):
    """The canvas a size change was compared on, when the sizes differ."""
    expected, actual = result.get("expected_size"), result.get("actual_size")
    if not result.get("size_changed") or not expected or not actual:
        return None
    if result.get("padded") is True:
        return ("%dx%d, padded (allow_size_change='pad'; the padding is transparent and counts as differing)"
                % (max(expected[0], actual[0]), max(expected[1], actual[1])))
    if any(f.get("gate") == "fail-on-size-change" for f in result.get("failures", [])):
        return None
    return "%dx%d, the actual image resized to the baseline's size" % tuple(expected)


def _pixels_text(result):
    """The pixel count, led by the one the gates used."""
    total = result.get("total_pixels")

    def ratio(n):
        return n / total if total else 0.0

    similarity = result.get("similarity")
    similarity = "" if similarity is None else ", similarity %s" % similarity
    outside = result.get("different_pixels_outside_masks")
    if not _has_threshold(result) and result.get("padded") is not True:
        # The exact rule: the library's count, and with masks the part of it the gates count.
        return "%d of %d pixels differ (ratio %s)%s%s" % (
            result["different_pixels"], total, ratio(result["different_pixels"]),
            ", %d outside the masks" % outside if outside is not None else "", similarity)
    counted = result["counted_pixels"]
    text = "%d of %d pixels %sdiffer" % (counted, total, "outside the masks " if result.get("masks") else "")
    if not _has_threshold(result):
        return "%s (ratio %s)%s" % (text, ratio(counted), similarity)
    return "%s at threshold %s (ratio %s), %s; %d by the exact rule%s%s" % (
        text, _number_text(result["threshold"]), ratio(counted), _antialiasing_text(result), result["different_pixels"],
        " (%d outside the masks)" % outside if outside is not None else "", similarity)


def _regions_text(result):
    regions = result.get("regions") or []
    if not regions:
        return None
    shown = ["%dx%d at %d,%d (%d %s)" % (r["width"], r["height"], r["x"], r["y"], r["pixels"],
                                          "pixel" if r["pixels"] == 1 else "pixels") for r in regions[:3]]
    total = result.get("regions_total", len(regions))
    return "largest changes: %s%s" % (", ".join(shown), "; %d regions in all" % total if total > len(shown) else "")


def _compare(cli, baseline, actual_file, diff_file, args):
    __tracebackhide__ = True
    command = [cli, "compare", "--json", "--diff", diff_file, "--diff-on-failure"] + args + [str(baseline), actual_file]
    try:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise SnapshotError("ovimar_snapshot: could not run %s: %s" % (cli, error))
    result = None
    lines = run.stdout.decode("utf-8", "replace").strip().splitlines()
    try:
        result = json.loads(lines[-1]) if lines else None
    except ValueError:
        result = None
    if run.returncode in (0, 1) and isinstance(result, dict) and result.get("status") in ("passed", "failed"):
        return result
    why = (result or {}).get("error") if isinstance(result, dict) else None
    why = why or run.stderr.decode("utf-8", "replace").strip() or "exit status %d" % run.returncode
    raise SnapshotError("ovimar_snapshot: ovimar compare could not compare the images: %s" % why)


class Snapshot:
    """The ``ovimar_snapshot`` fixture's value: call it once per image."""

    def __init__(self, request):
        self._request = request
        self._counter = 0
        config = request.config
        module = Path(str(getattr(request.node, "path", None) or request.node.fspath))
        folder = Path(config.getini("ovimar_snapshot_dir") or DEFAULT_DIR)
        if not folder.is_absolute():
            folder = module.parent / folder
        self.folder = folder
        self.module = module.stem
        nodeid = request.node.nodeid
        self._test = _file_stem(nodeid.split("::", 1)[1] if "::" in nodeid else request.node.name)
        self._update = config.getoption("ovimar_update")

    def __call__(self, actual, name=None, **gates):
        __tracebackhide__ = True
        if name is not None and (not isinstance(name, str) or not _NAME.match(name)):
            raise ValueError("ovimar_snapshot: name must be a letter and then letters, digits, '.', '_' or '-', "
                             "not %r" % (name,))
        args = gate_arguments(gates)
        data, actual_path, ext = _read_actual(actual)
        if name is None:
            self._counter += 1
            key = str(self._counter)
        else:
            key = name
        stem = "%s-%s" % (self._test, key)
        baseline = self.folder / self.module / ("%s.%s" % (stem, ext))
        failures = self.folder / DIFF_FOLDER / self.module
        actual_out = failures / ("%s-actual.%s" % (stem, ext))
        diff_out = failures / ("%s-diff.png" % stem)
        counts = _counts(self._request.config)

        def passed():
            _remove(actual_out)
            _remove(diff_out)

        try:
            expected = baseline.read_bytes()
        except FileNotFoundError:
            expected = None
        if expected is None:
            if self._update is None:
                counts["failed"] += 1
                raise AssertionError(
                    "no baseline image %s\nrun pytest with --ovimar-update=new to write the missing baselines "
                    "(review and commit them), or --ovimar-update to also rewrite failing ones" % baseline)
            _write_atomic(baseline, data)
            passed()
            counts["written"] += 1
            return
        if expected == data:
            passed()
            return

        cli = find_cli()
        with tempfile.TemporaryDirectory(prefix="ovimar-snapshot-") as temp:
            actual_file = actual_path
            if actual_file is None:
                actual_file = os.path.join(temp, "actual." + ext)
                with open(actual_file, "wb") as f:
                    f.write(data)
            temp_diff = os.path.join(temp, "diff.png")
            result = _compare(cli, baseline, actual_file, temp_diff, args)
            if result["status"] == "passed":
                passed()
                return
            if self._update == "all":
                _write_atomic(baseline, data)
                passed()
                counts["updated"] += 1
                return
            _write_atomic(actual_out, data)
            if os.path.exists(temp_diff):
                with open(temp_diff, "rb") as f:
                    _write_atomic(diff_out, f.read())
            else:
                _remove(diff_out)
        counts["failed"] += 1
        attachments = [actual_out] + ([diff_out] if diff_out.exists() else [])
        for path in attachments:
            print("[[ATTACHMENT|%s]]" % path)
            self._request.node.user_properties.append(("attachment", str(path)))
        canvas = _canvas_text(result)
        lines = ["image snapshot %s differs from its baseline:" % baseline.name]
        lines += ["  " + _gate_text(f, result) for f in result.get("failures", [])]
        lines += [
            "expected: %s  %s" % (_size_text(result.get("expected_size")), baseline),
            "actual:   %s  %s" % (_size_text(result.get("actual_size")), actual_out),
            "diff:     %s" % (diff_out if diff_out.exists() else "(not written)"),
        ]
        if canvas:
            lines.append("canvas:   %s" % canvas)
        lines.append(_pixels_text(result))
        regions = _regions_text(result)
        if regions:
            lines.append(regions)
        lines.append("run pytest with --ovimar-update to accept the actual image as the new baseline")
        raise AssertionError("\n".join(lines))


@pytest.fixture
def ovimar_snapshot(request):
    """Compare an image (a path, bytes or a PIL image) with its baseline:
    ``ovimar_snapshot(actual, name=None, **gates)``. The gates are those of
    ``ovimar compare``: max_diff_pixels, max_diff_ratio, min_similarity,
    min_perceptual, allow_size_change (True or "resize": resize the actual
    image to the baseline's canvas; "pad": compare on a canvas of the larger
    width and height, the padding transparent and differing), masks
    ({x, y, width, height} or (x, y, width, height)) and max_pixels.

    The pixel rule is exact by default (two pixels differ when a channel
    differs by 3 or more). ``threshold=T`` (0 to 1) makes two pixels differ
    when their YIQ colour distance exceeds T, on pixelmatch's and
    Playwright's scale (0.1 is their default; 0 counts any colour change);
    under a threshold ``antialiasing="ignore"`` (the default) leaves out
    differing pixels that are anti-aliasing in either image, and
    ``antialiasing="count"`` counts them."""
    return Snapshot(request)


# ---- hooks --------------------------------------------------------------------------
def pytest_addoption(parser):
    group = parser.getgroup("ovimar", "image snapshots (ovimar)")
    group.addoption(
        "--ovimar-update", nargs="?", const="all", default=None, choices=("all", "new"), dest="ovimar_update",
        help="write the baselines of failing and missing image snapshots; --ovimar-update=new writes only "
             "missing ones (write it as --ovimar-update=all or after the paths: a bare --ovimar-update takes "
             "a following argument as its value)")
    parser.addini("ovimar_snapshot_dir", "folder of the image snapshot baselines, relative to each test module's "
                  "folder (default: %s)" % DEFAULT_DIR, default=DEFAULT_DIR)


def pytest_sessionfinish(session):
    # An xdist worker hands its counts to the controller.
    output = getattr(session.config, "workeroutput", None)
    if output is not None:
        output["ovimar_snapshots"] = dict(_counts(session.config))


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    theirs = getattr(node, "workeroutput", {}).get("ovimar_snapshots")
    if theirs:
        ours = _counts(node.config)
        for k, v in theirs.items():
            ours[k] = ours.get(k, 0) + v


def pytest_terminal_summary(terminalreporter, config):
    if hasattr(config, "workeroutput"):
        return
    counts = _counts(config)
    parts = ["%d %s" % (counts[k], k) for k in ("written", "updated", "failed") if counts.get(k)]
    if parts:
        terminalreporter.write_line("ovimar image snapshots: " + ", ".join(parts))
