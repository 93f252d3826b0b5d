#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the ways the README
# tells users to, with nothing set beyond what the README says:
#   C:      a program built with pkg-config (run with the RPATH the README's
#           command gives it, and with LD_LIBRARY_PATH), one built with
#           find_package, one in a project that adds a copy of the source
#           tree that no setup script has run in with add_subdirectory (the
#           library alone, nothing of it installed), and the installed host;
#           the metadata of a system prefix staged with DESTDIR;
#   Python: the wheel built by `python3 -m build` (Debian's python3-build)
#           installed into a fresh venv, moved, and uninstalled; the
#           pure-Python package (OVIMAR_PYTHON_SYSTEM_LIBRARY=1) loading the
#           library by its SONAME; the offline `pip install` of the source;
#   Node:   a new project that installs the packed tarball with npm, uses it
#           from CommonJS, an ES module and TypeScript, and runs its bin.
# The wheel and the tarball share one build of the library and the host
# with -DOVIMAR_STATIC_HOST=ON.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
# OVIMAR_TEST_NODE names node (empty: skip the Node part); the Python part uses
# Debian's /usr/bin/python3, and skips where python3-build or python3-venv is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
before="$source/samples/dashboard-before.png"
after="$source/samples/dashboard-after.png"
expected='{"identical":true,"similarity":100.00,"different_pixels":0,"total_pixels":64000}'
# Nothing inherited may point at a library: everything below finds it alone.
unset OVIMAR_LIBRARY LD_LIBRARY_PATH PYTHONPATH
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libovimar.so.1' | head -n 1)")
for f in "$prefix/include/ovimar.h" "$libdir/libovimar.so" "$libdir/pkgconfig/ovimar.pc" \
         "$libdir/cmake/ovimar/ovimarConfig.cmake" "$libdir/cmake/ovimar/ovimarConfigVersion.cmake" \
         "$prefix/bin/ovimar" "$prefix/share/doc/ovimar/LICENSE" "$prefix/share/doc/ovimar/THIRD-PARTY-NOTICES"; do
  [ -e "$f" ] || fail "not installed: $f"
done
[ "$(readlink "$libdir/libovimar.so")" = libovimar.so.1 ] || fail "bad development symlink"
[[ "$(readlink "$libdir/libovimar.so.1")" =~ ^libovimar\.so\.1\.[0-9]+\.[0-9]+$ ]] || fail "bad SONAME symlink"
# The Python package comes as a wheel or a Debian package, not from here.
[ -z "$(find "$prefix" -path '*-packages*')" ] || fail "cmake --install installed a Python package"
grep -q '^# SPDX-License-Identifier: MIT$' "$libdir/pkgconfig/ovimar.pc" "$libdir/cmake/ovimar/ovimarConfig.cmake" ||
  fail "no SPDX identifier in the pkg-config file or the CMake package"
# Metadata: clean absolute paths for this prefix; the host carries the
# library's code itself: no RUNPATH, no libovimar.so needed.
pc_fields() { sed -n -e 's/^\(prefix\|libdir\|includedir\)=/&/p' "$1" | tr '\n' ' '; }
want="prefix=$prefix libdir=\${prefix}/${libdir#"$prefix/"} includedir=\${prefix}/include "
[ "$(pc_fields "$libdir/pkgconfig/ovimar.pc")" = "$want" ] || fail "pkg-config file: $(pc_fields "$libdir/pkgconfig/ovimar.pc")"
cflags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags ovimar)
[ "${cflags% }" = "-I$prefix/include" ] || fail "pkg-config --cflags: $cflags"
if readelf -d "$prefix/bin/ovimar" | grep -q -E '\((RPATH|RUNPATH)\)'; then fail "the installed host has a RUNPATH"; fi
if readelf -d "$prefix/bin/ovimar" | grep -q 'NEEDED.*libovimar'; then fail "the installed host needs libovimar.so"; fi
echo "ok   install tree: files, licence, pkg-config paths, a host without RUNPATH or libovimar.so"
# A system prefix, staged with DESTDIR: the same paths under /usr, no RUNPATH.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr > "$tmp/install-stage.log"
stage_pc=$(find "$tmp/stage/usr" -name ovimar.pc)
[ "$(pc_fields "$stage_pc")" = "prefix=/usr libdir=\${prefix}/${libdir#"$prefix/"} includedir=\${prefix}/include " ] ||
  fail "staged pkg-config file: $(pc_fields "$stage_pc")"
if readelf -d "$tmp/stage/usr/bin/ovimar" | grep -q -E '\((RPATH|RUNPATH)\)'; then fail "a system prefix's host has a RUNPATH"; fi
echo "ok   DESTDIR install for /usr: pkg-config paths, no RUNPATH"

# ---- C ------------------------------------------------------------------------
# pkg-config, linked with the README's RPATH: runs with nothing set.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc "$source/tests/install/consumer.c" $(pkg-config --cflags --libs ovimar) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ovimar)" -o "$tmp/consumer-rpath"
out=$("$tmp/consumer-rpath" "$before") || fail "pkg-config consumer with RPATH did not run"
[ "$out" = "$expected" ] || fail "pkg-config consumer with RPATH printed: $out"
echo "ok   pkg-config build with RPATH, nothing set: $out"
# pkg-config without RPATH: runs with LD_LIBRARY_PATH, and only with it.
cc "$source/tests/install/consumer.c" $(pkg-config --cflags --libs ovimar) -o "$tmp/consumer-pc"
if "$tmp/consumer-pc" "$before" > /dev/null 2>&1; then fail "consumer without RPATH ran without LD_LIBRARY_PATH"; fi
out=$(LD_LIBRARY_PATH="$libdir" "$tmp/consumer-pc" "$before")
[ "$out" = "$expected" ] || fail "pkg-config consumer printed: $out"
echo "ok   pkg-config build with LD_LIBRARY_PATH: $out"
unset PKG_CONFIG_PATH

# find_package, from its build tree (CMake puts the library's folder in the build RPATH)
cmake -S "$source/tests/install" -B "$tmp/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" > "$tmp/cmake.log" ||
  { cat "$tmp/cmake.log"; exit 1; }
cmake --build "$tmp/consumer-build" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
out=$("$tmp/consumer-build/consumer" "$before")
[ "$out" = "$expected" ] || fail "find_package consumer printed: $out"
echo "ok   find_package build: $out"

# add_subdirectory, from a copy of the source tree that no setup script has
# run in (no .deps): the library alone, stb through OVIMAR_STB_INCLUDE_DIR,
# no build type imposed, and nothing of ovimar installed by the parent.
stb=$(sed -n 's/^OVIMAR_STB_INCLUDE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$stb/stb_image_resize2.h" ] || fail "no stb headers named in $build/CMakeCache.txt"
mkdir "$tmp/ovimar-source"
tar -C "$source" --exclude=./.git --exclude=./.deps --exclude='./build*' --exclude=node_modules --exclude=./python/build \
  -cf - . | tar -C "$tmp/ovimar-source" -xf -
cmake -S "$source/tests/install/subdirectory" -B "$tmp/subdirectory-build" -DOVIMAR_SOURCE_DIR="$tmp/ovimar-source" \
  -DOVIMAR_STB_INCLUDE_DIR="$stb" > "$tmp/subdirectory-cmake.log" || { cat "$tmp/subdirectory-cmake.log"; exit 1; }
cmake --build "$tmp/subdirectory-build" --parallel 4 > "$tmp/subdirectory-build.log" ||
  { cat "$tmp/subdirectory-build.log"; exit 1; }
out=$("$tmp/subdirectory-build/consumer" "$before")
[ "$out" = "$expected" ] || fail "add_subdirectory consumer printed: $out"
cache="$tmp/subdirectory-build/CMakeCache.txt"
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$cache" || fail "the subproject set a build type: $(grep '^CMAKE_BUILD_TYPE' "$cache")"
for dependency in CLI11_DIR nlohmann_json_DIR pugixml_DIR GTest_DIR benchmark_DIR; do
  if grep -q "^$dependency:" "$cache"; then fail "the library alone looked for $dependency"; fi
done
[ ! -e "$tmp/subdirectory-build/ovimar/ovimar" ] || fail "the subproject built the host"
cmake --install "$tmp/subdirectory-build" --prefix "$tmp/parent-prefix" > "$tmp/subdirectory-install.log"
installed=$(cd "$tmp/parent-prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
[ "$installed" = "./bin/consumer " ] || fail "the parent's install step installed: $installed"
echo "ok   add_subdirectory: the library alone, no setup, nothing of it installed: $out"
# A top-level build with no build type is a release build.
cmake -S "$source" -B "$tmp/default-type" -DOVIMAR_BUILD_TESTS=OFF -DOVIMAR_BUILD_TOOLS=OFF > "$tmp/default-type.log" ||
  { cat "$tmp/default-type.log"; exit 1; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$tmp/default-type/CMakeCache.txt" || fail "top-level default build type"
echo "ok   top-level default build type: Release"

# the installed host finds its library through its $ORIGIN RPATH
out=$("$prefix/bin/ovimar" similarity "$before" "$before")
[ "$out" = 100 ] || fail "installed host printed: $out"
echo "ok   installed host"

# ---- the wheel's and the npm package's build --------------------------------------
# The library and a host with the library and pugixml linked in, built once
# (setup.py configures and builds this folder, which is then up to date).
static_build="$tmp/static-build"
need_static() {
  [ -x "$static_build/ovimar" ] && return 0
  cmake -S "$source" -B "$static_build" -DOVIMAR_STATIC_HOST=ON -DOVIMAR_BUILD_TESTS=OFF -DOVIMAR_INSTALL=OFF \
    -DOVIMAR_STB_INCLUDE_DIR="$stb" > "$tmp/static-configure.log" || { cat "$tmp/static-configure.log"; exit 1; }
  cmake --build "$static_build" --parallel 4 --target ovimar ovimar_cli > "$tmp/static-build.log" ||
    { cat "$tmp/static-build.log"; exit 1; }
}
# Binaries meant for any Debian 12 or later: glibc 2.36 at most, and shared
# libraries that every such system has.
check_portable() { # FILE
  local versions newest lib
  versions=$(readelf --version-info --wide "$1" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' | sort -u -V)
  newest=$(echo "$versions" | tail -n 1)
  [ "$(printf '%s\n2.36\n' "$newest" | sort -V | tail -n 1)" = 2.36 ] || fail "$1 needs glibc $newest"
  for lib in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case "$lib" in
      libc.so.6|libm.so.6|ld-linux-x86-64.so.2|libstdc++.so.6|libgcc_s.so.1|libz.so.1|libnettle.so.8) ;;
      *) fail "$1 needs $lib, which a stock Debian lacks" ;;
    esac
  done
  if readelf -d "$1" | grep -q -E '\((RPATH|RUNPATH)\)'; then fail "$1 has an RPATH"; fi
  echo "ok   $(basename "$1"): glibc $newest at most, needs $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
}

# ---- Python ---------------------------------------------------------------------
debian_python=/usr/bin/python3
if [ -x "$debian_python" ] && "$debian_python" -c 'import build, setuptools, wheel' 2> /dev/null &&
   "$debian_python" -c 'import venv, ensurepip' 2> /dev/null; then
  need_static
  check_portable "$static_build/libovimar.so.1"
  check_portable "$static_build/ovimar"
  # Built from a copy of python/, so that setuptools' folders stay out of the source tree.
  cp -rL "$source/python" "$tmp/python-source"
  rm -rf "$tmp/python-source/build" "$tmp/python-source"/*.egg-info
  (cd "$tmp/python-source" && OVIMAR_SOURCE_DIR="$source" OVIMAR_CMAKE_BUILD_DIR="$static_build" \
    OVIMAR_CMAKE_ARGS="-DOVIMAR_STB_INCLUDE_DIR=$stb" CMAKE_BUILD_PARALLEL_LEVEL=4 \
    "$debian_python" -m build --wheel --no-isolation --outdir "$tmp/dist") > "$tmp/wheel.log" 2>&1 ||
    { cat "$tmp/wheel.log"; fail "wheel build"; }
  version=$(sed -n 's/^project(ovimar VERSION \([0-9.]*\)$/\1/p' "$source/CMakeLists.txt")
  wheel="$tmp/dist/ovimar-$version-py3-none-manylinux_2_36_x86_64.whl"
  [ -f "$wheel" ] || fail "no wheel $wheel; made: $(ls "$tmp/dist")"
  contents=$("$debian_python" -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$wheel")
  for f in ovimar/__init__.py ovimar/py.typed ovimar/libovimar.so.1 "ovimar-$version.data/scripts/ovimar" \
           "ovimar-$version.data/data/share/man/man1/ovimar.1" \
           "ovimar-$version.dist-info/LICENSE" "ovimar-$version.dist-info/THIRD-PARTY-NOTICES"; do
    grep -qx "$f" <<< "$contents" || fail "the wheel lacks $f"
  done
  "$debian_python" -c '
import sys, zipfile
entry = zipfile.ZipFile(sys.argv[1]).read("ovimar-%s.dist-info/entry_points.txt" % sys.argv[2]).decode()
assert "[pytest11]\novimar = ovimar.pytest_plugin" in entry, entry
' "$wheel" "$version" || fail "the wheel lacks the pytest11 entry point"
  echo "ok   wheel: $(basename "$wheel")"
  # A fresh venv installs it with no compiler and nothing else.
  "$debian_python" -m venv "$tmp/venv"
  "$tmp/venv/bin/pip" install -q --no-index "$wheel" > "$tmp/pip-wheel.log" 2>&1 || { cat "$tmp/pip-wheel.log"; fail "pip install of the wheel"; }
  shown=$("$tmp/venv/bin/pip" show ovimar)
  for field in "Name: ovimar" "Version: $version" "License: MIT" \
               "Summary: $(sed -n 's/^  DESCRIPTION "\(.*\)"$/\1/p' "$source/CMakeLists.txt")"; do
    grep -qxF "$field" <<< "$shown" || fail "pip show lacks '$field':"$'\n'"$shown"
  done
  check_wheel_venv() { # VENV
    local got
    got=$(cd "$tmp" && "$1/bin/python" -c '
import sys, ovimar
print(ovimar.library_path, ovimar.__version__, ovimar.similarity(sys.argv[1], sys.argv[2]))' "$before" "$after") ||
      fail "import ovimar in $1"
    local site
    site=$("$1/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
    [ "$got" = "$site/ovimar/libovimar.so.1 $version 99.3113021850586" ] || fail "wheel's package printed: $got"
    got=$("$1/bin/ovimar" similarity "$before" "$before") || fail "the wheel's ovimar in $1/bin did not run"
    [ "$got" = 100 ] || fail "the wheel's ovimar printed: $got"
    # The manual, where man looks for the programs of the environment's bin.
    cmp -s "$1/share/man/man1/ovimar.1" "$source/tools/ovimar.1" || fail "the wheel's man page in $1/share/man/man1"
  }
  check_wheel_venv "$tmp/venv"
  # Nothing recorded at build time: the moved environment works as it did.
  mv "$tmp/venv" "$tmp/venv-moved"
  check_wheel_venv "$tmp/venv-moved"
  "$tmp/venv-moved/bin/python" -m pip uninstall -y -q ovimar > "$tmp/pip-uninstall.log" 2>&1 ||
    { cat "$tmp/pip-uninstall.log"; fail "pip uninstall"; }
  left=$(find "$tmp/venv-moved" -iname '*ovimar*')
  [ -z "$left" ] || fail "pip uninstall left: $left"
  echo "ok   python: the wheel in a fresh venv (pip show, import, bin/ovimar), moved, uninstalled"
  # The pure-Python package that Debian's python3-ovimar is built as: no
  # library inside, the system's loader finds it by its SONAME.
  (cd "$tmp/python-source" && rm -rf build && OVIMAR_PYTHON_SYSTEM_LIBRARY=1 OVIMAR_SOURCE_DIR="$source" \
    "$debian_python" -m build --wheel --no-isolation --outdir "$tmp/dist-system") > "$tmp/wheel-system.log" 2>&1 ||
    { cat "$tmp/wheel-system.log"; fail "OVIMAR_PYTHON_SYSTEM_LIBRARY=1 wheel build"; }
  pure="$tmp/dist-system/ovimar-$version-py3-none-any.whl"
  [ -f "$pure" ] || fail "no pure wheel; made: $(ls "$tmp/dist-system")"
  if "$debian_python" -c 'import sys, zipfile; n = zipfile.ZipFile(sys.argv[1]).namelist(); sys.exit(not any(x.endswith(("libovimar.so.1", "/scripts/ovimar")) for x in n))' "$pure"; then
    fail "the pure wheel carries a binary"
  fi
  "$debian_python" -m venv "$tmp/venv-system"
  "$tmp/venv-system/bin/pip" install -q --no-index "$pure" > "$tmp/pip-pure.log" 2>&1 || { cat "$tmp/pip-pure.log"; fail "pip install of the pure wheel"; }
  got=$(cd "$tmp" && LD_LIBRARY_PATH="$libdir" "$tmp/venv-system/bin/python" -c 'import ovimar; print(ovimar.library_path)') ||
    fail "pure package's import"
  [ "$got" = libovimar.so.1 ] || fail "pure package loaded $got, not the SONAME"
  echo "ok   python: OVIMAR_PYTHON_SYSTEM_LIBRARY=1 makes a pure wheel that loads libovimar.so.1 by its SONAME"
else
  echo "skip python wheel: needs Debian's python3 with python3-build, python3-setuptools, python3-wheel and python3-venv"
fi
# pip install of the source, offline, with Debian's python3 and the wheels its
# python3-venv and python3-wheel-whl packages ship (in pip's isolated build).
if [ -d "$tmp/python-source" ] && compgen -G '/usr/share/python-wheels/wheel-*.whl' > /dev/null; then
  "$debian_python" -m venv "$tmp/pip-venv"
  rm -rf "$tmp/python-source/build" "$tmp/python-source"/*.egg-info
  OVIMAR_SOURCE_DIR="$source" OVIMAR_CMAKE_BUILD_DIR="$static_build" OVIMAR_CMAKE_ARGS="-DOVIMAR_STB_INCLUDE_DIR=$stb" \
    "$tmp/pip-venv/bin/pip" install -q --no-index --find-links /usr/share/python-wheels "$tmp/python-source" \
    > "$tmp/pip.log" 2>&1 || { cat "$tmp/pip.log"; fail "offline pip install"; }
  got=$(cd "$tmp" && "$tmp/pip-venv/bin/python" -c 'import ovimar; print(ovimar.library_path)')
  [[ "$got" == "$tmp/pip-venv/"*"/ovimar/libovimar.so.1" ]] || fail "pip-installed package loaded $got"
  echo "ok   python: offline pip install of the source into a fresh venv"
else
  echo "skip pip install: needs Debian's python3, python3-build and python3-wheel-whl"
fi

# ---- Node.js --------------------------------------------------------------------
node=${OVIMAR_TEST_NODE:-}
if [ -n "$node" ] && ! command -v npm > /dev/null; then
  echo "skip node: no npm"
elif [ -n "$node" ]; then
  need_static
  tarball=$(bash "$source/node/pack.sh" "$static_build/libovimar.so.1" "$tmp/npm" "$static_build/ovimar")
  listing=$(tar -tzf "$tarball")
  for f in package/package.json package/README.md package/LICENSE package/THIRD-PARTY-NOTICES \
           package/native/libovimar.so.1 package/bin/ovimar package/core.js package/playwright.js \
           package/playwright.mjs package/playwright.d.ts package/playwright.d.mts package/ovimar.1; do
    grep -qx "$f" <<< "$listing" || fail "the tarball lacks $f"
  done
  mkdir "$tmp/project"
  cd "$tmp/project"
  npm init -y > /dev/null
  npm install --no-audit --no-fund --prefer-offline "$tarball" > "$tmp/npm.log" 2>&1 || { cat "$tmp/npm.log"; exit 1; }
  # ovimar/playwright beside the Playwright test runner the runner tests lock
  # (in npm's cache since scripts/setup.sh --tests), from CommonJS, an ES
  # module and TypeScript.
  playwright=$("$node" -p 'require(process.argv[1]).packages["node_modules/@playwright/test"].version' \
    "$source/node/test/runners/package-lock.json")
  npm install --no-audit --no-fund --prefer-offline "@playwright/test@$playwright" > "$tmp/npm-playwright.log" 2>&1 ||
    { cat "$tmp/npm-playwright.log"; fail "npm install @playwright/test@$playwright"; }
  cp "$source/tests/install/node-check.cjs" "$source/tests/install/node-check.mjs" .
  "$node" node-check.cjs "$before" "$after" || fail "CommonJS check"
  "$node" node-check.mjs "$before" "$after" || fail "ES module check"
  # TypeScript against the installed declarations (the source tree's compiler).
  tsc="$source/node/node_modules/typescript/bin/tsc"
  if [ -f "$tsc" ]; then
    cp -r "$source/tests/install/node-types" types
    "$node" "$tsc" -p types || fail "TypeScript check"
    # ovimar/playwright's entry and its matchers on a page; Playwright's own
    # declarations want @types/node, which this project has not.
    "$node" "$tsc" -p types/tsconfig.playwright.json || fail "TypeScript check of ovimar/playwright"
  else
    echo "skip node types: no node/node_modules/typescript (scripts/setup.sh --tests)"
  fi
  # Every conditional export names only what its condition is for.
  "$node" -e '
const exports = require("./node_modules/ovimar/package.json").exports;
const walk = (where, value) => {
  if (typeof value !== "object" || value === null) return;
  for (const [key, inner] of Object.entries(value)) {
    if (!key.startsWith(".") && !["import", "require", "types", "default"].includes(key)) {
      throw new Error(`exports${where}: "${key}" is not a condition`);
    }
    walk(`${where}["${key}"]`, inner);
  }
};
walk("", exports);' || fail "the package's exports"
  "$node" -e '
const pw = require("ovimar/playwright");
for (const k of ["test", "expect"]) if (typeof pw[k] !== "function") throw new Error(k);
if (typeof pw.matchers.toMatchScreenshot !== "function" || typeof pw.fixtures.ovimarSnapshots !== "object") throw new Error("parts");
import("ovimar/playwright").then((m) => { if (m.test !== pw.test || m.expect !== pw.expect) throw new Error("ES module"); });' ||
    fail "ovimar/playwright"
  # The man page the package carries is the one the program names.
  [ -f node_modules/ovimar/ovimar.1 ] && cmp -s node_modules/ovimar/ovimar.1 "$source/tools/ovimar.1" ||
    fail "the package's ovimar.1"
  # The bin, through npx: one pair, and a batch over two trees.
  got=$(npx --no ovimar similarity "$before" "$before") || fail "npx ovimar similarity"
  [ "$got" = 100 ] || fail "npx ovimar printed: $got"
  mkdir -p trees/expected trees/actual
  cp "$before" trees/expected/dashboard.png
  cp "$before" trees/actual/dashboard.png
  npx --no ovimar batch --quiet --report trees/report trees/expected trees/actual > "$tmp/npx-batch.log" 2>&1 ||
    { cat "$tmp/npx-batch.log"; fail "npx ovimar batch"; }
  [ -f trees/report/report.json ] && [ -f trees/report/junit.xml ] && [ -f trees/report/index.html ] ||
    fail "npx ovimar batch wrote no report"
  cd "$tmp"
  echo "ok   node: npm install of the packed tarball: require, import, TypeScript, ovimar/playwright, the man page, npx ovimar"
else
  echo "skip node: no node"
fi
