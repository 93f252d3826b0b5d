"""The version is set once, in CMakeLists.txt's project() line; every file
that must carry a copy of it (read before CMake runs, or shipped as it is)
is checked against it here.

Usage: version_test.py SOURCE_DIR VERSION   (VERSION: CMake's PROJECT_VERSION)
"""

import json
import pathlib
import re
import sys
import unittest

SOURCE = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]
VERSION = sys.argv[2] if len(sys.argv) > 2 else None


def cmake_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(ovimar\s+VERSION\s+([0-9][0-9.]*)\b", text, re.M)
    assert found, "no project(ovimar VERSION ...) line in CMakeLists.txt"
    return found.group(1)


def debian_changelog():
    # The first line of debian/changelog: "ovimar (VERSION) DISTRIBUTION; urgency=..."
    first = (SOURCE / "debian/changelog").read_text().split("\n", 1)[0]
    found = re.match(r"^ovimar \(([^)\s]+)\) ", first)
    assert found, "debian/changelog does not begin with an ovimar entry: %r" % first
    version = found.group(1)
    # The upstream part: no epoch, no Debian revision (a native package has neither).
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def changelog_md():
    # The latest released entry: the first "## [X.Y.Z]" heading after [Unreleased].
    for line in (SOURCE / "CHANGELOG.md").read_text().splitlines():
        found = re.match(r"^## \[([^\]]+)\]", line)
        if found and found.group(1) != "Unreleased":
            return found.group(1)
    raise AssertionError("CHANGELOG.md has no released entry")


def package_json():
    return json.loads((SOURCE / "node/package.json").read_text())["version"]


def package_lock():
    lock = json.loads((SOURCE / "node/package-lock.json").read_text())
    versions = {lock.get("version"), lock.get("packages", {}).get("", {}).get("version")}
    assert len(versions) == 1, "node/package-lock.json names two versions of itself: %s" % sorted(map(str, versions))
    return versions.pop()


def man_page():
    # .TH OVIMAR 1 "date" "ovimar X.Y.Z" ...
    for line in (SOURCE / "tools/ovimar.1").read_text().splitlines():
        if line.startswith(".TH "):
            found = re.search(r'"ovimar ([^"]+)"', line)
            assert found, "the man page's .TH line names no ovimar version: %r" % line
            return found.group(1)
    raise AssertionError("tools/ovimar.1 has no .TH line")


COPIES = [
    ("node/package.json", package_json),
    ("node/package-lock.json", package_lock),
    ("debian/changelog", debian_changelog),
    ("CHANGELOG.md (latest entry)", changelog_md),
    ("tools/ovimar.1 (.TH)", man_page),
]


class OneVersion(unittest.TestCase):
    def test_cmake_is_the_version_the_build_uses(self):
        if VERSION is not None:
            self.assertEqual(cmake_version(), VERSION)

    def test_every_copy_equals_the_cmake_version(self):
        expected = cmake_version()
        for name, read in COPIES:
            with self.subTest(file=name):
                self.assertEqual(read(), expected, "%s differs from CMakeLists.txt's project() version" % name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
