"""What the report tests share: a small suite of image trees, running the
host, and reading its report folder (report.json, junit.xml through
junitparser). The host is the program named by OVIMAR_HOST."""
import json
import os
import re
import subprocess

from image_files import png_bytes

HOST = os.path.abspath(os.environ.get("OVIMAR_HOST", "ovimar"))

W, H = 16, 12


def picture(seed=0):
    return [[((x * 13 + seed * 7) % 200 + 30, (y * 17 + seed) % 200 + 30, (x * y + seed * 3) % 200 + 30, 255)
             for x in range(W)] for y in range(H)]


def painted(pixels, x0, y0, w, h, colour=(255, 0, 255, 255)):
    """pixels with the rectangle x0, y0, w, h painted over."""
    out = [list(row) for row in pixels]
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            out[y][x] = colour
    return out


def png(pixels):
    return png_bytes(len(pixels[0]), len(pixels), pixels)


# path -> (expected bytes or None, actual bytes or None): each kind of item,
# at the top of the trees and in folders, one with characters XML escapes.
def suite_files():
    base, other = picture(1), picture(2)
    return {
        "home.png": (png(base), png(base)),
        "pages/login.png": (png(base), png(painted(base, 3, 2, 4, 3))),
        "pages/deep/menu.png": (png(other), png(other)),
        "pages/deep/one-pixel.png": (png(other), png(painted(other, 15, 11, 1, 1))),
        "forms/new-form.png": (None, png(base)),
        "forms/old.png": (png(other), None),
        "broken/bad.png": (b"not an image", b"not an image"),
        'names/a&b <c> "d".png': (png(base), png(painted(base, 0, 0, 16, 2))),
    }


def write_trees(root, files=None):
    """root/expected and root/actual from files (suite_files() by default)."""
    for side, k in (("expected", 0), ("actual", 1)):
        os.makedirs(os.path.join(root, side), exist_ok=True)
        for path, pair in (files or suite_files()).items():
            if pair[k] is None:
                continue
            full = os.path.join(root, side, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(pair[k])
    return os.path.join(root, "expected"), os.path.join(root, "actual")


def run(*args, cwd=None):
    return subprocess.run([HOST, *args], capture_output=True, timeout=120, cwd=cwd)


def load(report_dir):
    with open(os.path.join(report_dir, "report.json"), "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def save(report_dir, report):
    with open(os.path.join(report_dir, "report.json"), "w", encoding="utf-8") as f:
        json.dump(report, f, indent=2, ensure_ascii=False)
        f.write("\n")


def counts_against(item):
    """Whether an item makes the run fail: an error, or a failed item or one
    with a gate failure, that was not accepted."""
    if item["status"] == "error":
        return True
    if item.get("accepted"):
        return False
    return item["status"] == "failed" or bool(item["failures"])


def without_timings(report):
    """report.json's object without what may differ between machines and
    runs: each item's time and the trees' spelling (also where an error
    message names an item's file by it: in a merged report, by its shard's
    spelling)."""
    out = {k: v for k, v in report.items() if k not in ("expected_dir", "actual_dir")}
    out["items"] = []
    for item in report["items"]:
        item = {k: v for k, v in item.items() if k != "time"}
        if item.get("error"):
            item["error"] = re.sub("'[^']*/" + re.escape(item["path"]) + "'", "'TREE/" + item["path"] + "'", item["error"])
        out["items"].append(item)
    return out


def junit_without_timings(path, report_dir):
    """junit.xml's text with the times, the trees' properties, the trees'
    spelling in error messages and the report folder in attachment lines
    taken out."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for item in load(os.path.dirname(path))["items"]:
        if item.get("error"):
            escaped = item["path"].replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            text = re.sub("'[^'<>]*/" + re.escape(escaped) + "'", "'TREE/" + escaped + "'", text)
    text = re.sub(r' time="[0-9.]+"', ' time="0"', text)
    text = re.sub(r'(<property name="(?:expected|actual)_dir" value=)"[^"]*"', r'\1""', text)
    return text.replace("[[ATTACHMENT|" + report_dir.rstrip("/") + "/", "[[ATTACHMENT|")
