"""Builds the Python package "ovimar" (pyproject.toml holds the rest).

    python3 -m build --wheel --no-isolation     # in this folder

The wheel carries libovimar.so.1 inside the package and the `ovimar` host
program as a script (pip puts it in the environment's bin), both built by
CMake from the source tree above this folder while the wheel is built. The
host has the library's code and pugixml linked in, so it needs nothing of
the package to run.

With OVIMAR_PYTHON_SYSTEM_LIBRARY=1 in the environment the same build makes
a pure-Python package with neither: it loads the system's libovimar.so.1 by
its SONAME (Debian's python3-ovimar, built through pybuild).

The version and the summary are CMake's (the project() line of
CMakeLists.txt). Settings read from the environment:
    OVIMAR_SOURCE_DIR   the CMake source tree (default: this folder's parent)
    OVIMAR_CMAKE_ARGS   more options for CMake's configure step, split like a
                        shell line (e.g. -DOVIMAR_STB_INCLUDE_DIR=/path)
    OVIMAR_CMAKE_BUILD_DIR  CMake's build folder (default: build/cmake here);
                        one configured as below is built again, not anew
    CMAKE_BUILD_PARALLEL_LEVEL   jobs for the CMake build (default: all cores)
"""

import os
import re
import shlex
import shutil
import subprocess

from setuptools import Command, setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 takes it from the wheel package
    from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.environ.get("OVIMAR_SOURCE_DIR") or os.path.join(HERE, os.pardir))
SYSTEM_LIBRARY = os.environ.get("OVIMAR_PYTHON_SYSTEM_LIBRARY", "") not in ("", "0")
# The wheel's binaries need glibc 2.36 (Debian 12) at most; the build checks it.
PLATFORM_TAG = "manylinux_2_36_x86_64"
GLIBC_LIMIT = (2, 36)
CMAKE_BUILD = os.path.abspath(os.environ.get("OVIMAR_CMAKE_BUILD_DIR") or os.path.join(HERE, "build", "cmake"))
HOST = os.path.join(CMAKE_BUILD, "ovimar")
SONAME = "libovimar.so.1"


def cmake_project():
    """The version and description of CMakeLists.txt's project() call."""
    path = os.path.join(SOURCE, "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        raise SystemExit("ovimar: no CMake source tree at %s (%s); set OVIMAR_SOURCE_DIR" % (SOURCE, error))
    call = re.search(r"^project\(\s*ovimar\b(.*?)\)", text, re.M | re.S)
    version = call and re.search(r"\bVERSION\s+(\d+\.\d+\.\d+)\b", call.group(1))
    description = call and re.search(r'\bDESCRIPTION\s+"([^"]*)"', call.group(1))
    if not version or not description:
        raise SystemExit("ovimar: no project(ovimar VERSION ... DESCRIPTION ...) in %s" % path)
    return version.group(1), description.group(1)


VERSION, DESCRIPTION = cmake_project()


def glibc_versions(path):
    """The GLIBC_x.y versions that an ELF file needs, through binutils' readelf."""
    out = subprocess.run(["readelf", "--version-info", "--wide", path], check=True,
                         capture_output=True, text=True).stdout
    return {tuple(int(n) for n in m.split(".")) for m in re.findall(r"Name: GLIBC_(\d+(?:\.\d+)+)", out)}


class build_cmake(Command):
    """Configures and builds the library and the host with CMake (once)."""

    description = "build libovimar.so.1 and the ovimar host with CMake"
    user_options = []

    def initialize_options(self):
        pass

    def finalize_options(self):
        pass

    def run(self):
        try:
            self.build()
        except FileNotFoundError as error:
            raise SystemExit("ovimar: %s: the wheel's binaries are built with CMake, a C++ compiler and "
                             "binutils (scripts/setup.sh installs what is needed); "
                             "OVIMAR_PYTHON_SYSTEM_LIBRARY=1 makes the pure-Python package instead" % error)

    def build(self):
        build = CMAKE_BUILD
        configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DOVIMAR_BUILD_TOOLS=ON", "-DOVIMAR_STATIC_HOST=ON", "-DOVIMAR_BUILD_TESTS=OFF",
                     "-DOVIMAR_BUILD_BENCH=OFF", "-DOVIMAR_FUZZ=OFF", "-DOVIMAR_SANITIZE=OFF",
                     "-DOVIMAR_INSTALL=OFF"]
        configure += shlex.split(os.environ.get("OVIMAR_CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build, "--parallel", jobs, "--target", "ovimar", "ovimar_cli"],
                       check=True)
        for path in (os.path.join(build, SONAME), HOST):
            too_new = sorted(v for v in glibc_versions(path) if v > GLIBC_LIMIT)
            if too_new:
                raise SystemExit("ovimar: %s needs glibc %s, newer than the wheel's tag %s allows"
                                 % (path, ".".join(map(str, too_new[-1])), PLATFORM_TAG))


class build_py_with_library(build_py):
    """The package, with the version CMake gives and the library beside it."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "ovimar")
        init = os.path.join(package, "__init__.py")
        with open(init, encoding="utf-8") as f:
            text = f.read()
        text, count = re.subn(r'^__version__ = "[^"]*"$', '__version__ = "%s"' % VERSION, text, flags=re.M)
        if count != 1:
            raise SystemExit("ovimar: no __version__ line in %s" % init)
        with open(init, "w", encoding="utf-8") as f:
            f.write(text)
        if not SYSTEM_LIBRARY:
            self.run_command("build_cmake")
            # A plain file under the SONAME (the build tree's is a link).
            shutil.copyfile(os.path.join(CMAKE_BUILD, SONAME), os.path.join(package, SONAME))


class bdist_wheel_tagged(bdist_wheel):
    """A wheel for Linux x86-64 with glibc 2.36 or later, any Python 3."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = SYSTEM_LIBRARY

    def get_tag(self):
        if SYSTEM_LIBRARY:
            return super().get_tag()
        return "py3", "none", PLATFORM_TAG


class OvimarDistribution(Distribution):
    def has_ext_modules(self):
        # Binaries inside: installed as platform-specific (platlib).
        return not SYSTEM_LIBRARY


commands = {"build_py": build_py_with_library, "bdist_wheel": bdist_wheel_tagged}
scripts = []
data_files = []
if not SYSTEM_LIBRARY:
    # The program's manual beside it: an environment's share/man, which man
    # searches for the bin folders on PATH (Debian's package installs its own).
    data_files = [("share/man/man1", ["ovimar.1"])]
    commands["build_cmake"] = build_cmake
    # (setuptools wants a relative path; the command below copies HOST itself.)
    scripts = [os.path.relpath(HOST, HERE)]

    try:
        from setuptools.command.build_scripts import build_scripts
    except ImportError:  # setuptools before 69 has it from its distutils only
        from distutils.command.build_scripts import build_scripts

    class build_scripts_after_cmake(build_scripts):
        """The host into the scripts' build folder, as it is (it is no
        Python script, whose first line would be rewritten)."""

        def run(self):
            self.run_command("build_cmake")
            self.mkpath(self.build_dir)
            target = os.path.join(self.build_dir, os.path.basename(HOST))
            self.copy_file(HOST, target)
            os.chmod(target, 0o755)

    commands["build_scripts"] = build_scripts_after_cmake

setup(version=VERSION, description=DESCRIPTION, scripts=scripts, data_files=data_files, cmdclass=commands,
      distclass=OvimarDistribution)
