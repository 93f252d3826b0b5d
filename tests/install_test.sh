#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the ways the README
# tells users to, with nothing set beyond what the README says:
#   C:      a program built with pkg-config (run with the RPATH the README's
#           command gives it, and with LD_LIBRARY_PATH), one built with
#           find_package, one in a project that adds the source tree
#           with add_subdirectory, and the installed host;
#   Python: `import ovimar` in a fresh venv through PYTHONPATH, through
#           OVIMAR_PYTHON_SITEDIR pointing at the venv, and after the
#           offline `pip install` (Debian's python3);
#   Node:   a new project that installs the packed tarball with npm.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
# OVIMAR_TEST_PYTHON and OVIMAR_TEST_NODE name the interpreters (empty: skip).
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
         "$prefix/bin/ovimar"; do
  [ -e "$f" ] || fail "not installed: $f"
done
[ "$(readlink "$libdir/libovimar.so")" = libovimar.so.1 ] || fail "bad development symlink"
[[ "$(readlink "$libdir/libovimar.so.1")" =~ ^libovimar\.so\.1\.[0-9]+\.[0-9]+$ ]] || fail "bad SONAME symlink"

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

# add_subdirectory, into a fresh build of the parent project
cmake -S "$source/tests/install/subdirectory" -B "$tmp/subdirectory-build" -DOVIMAR_SOURCE_DIR="$source" \
  -DCMAKE_BUILD_TYPE=Release > "$tmp/subdirectory-cmake.log" || { cat "$tmp/subdirectory-cmake.log"; exit 1; }
cmake --build "$tmp/subdirectory-build" --parallel 2 > "$tmp/subdirectory-build.log" ||
  { cat "$tmp/subdirectory-build.log"; exit 1; }
out=$("$tmp/subdirectory-build/consumer" "$before")
[ "$out" = "$expected" ] || fail "add_subdirectory consumer printed: $out"
echo "ok   add_subdirectory build: $out"

# the installed host finds its library through its $ORIGIN RPATH
out=$("$prefix/bin/ovimar" similarity "$before" "$before")
[ "$out" = 100 ] || fail "installed host printed: $out"
echo "ok   installed host"

# ---- Python ---------------------------------------------------------------------
python=${OVIMAR_TEST_PYTHON:-}
check_python() { # VENV_PYTHON EXPECTED_LIBRARY [ENV...]: import, compare, report the library in use
  local py=$1 library=$2
  shift 2
  local got
  got=$(cd "$tmp" && env "$@" "$py" -c '
import sys, ovimar
print(ovimar.library_path, ovimar.similarity(sys.argv[1], sys.argv[2]), ovimar.stats(sys.argv[1], sys.argv[1])["identical"])
' "$before" "$after") || fail "import ovimar failed ($py $*)"
  [ "$got" = "$library 99.3113021850586 True" ] || fail "python printed: $got (expected $library)"
}
if [ -n "$python" ]; then
  site=$(dirname "$(find "$prefix" -path '*-packages/ovimar/__init__.py' | head -n 1)")
  [ -f "$site/py.typed" ] && [ -f "$site/library-path" ] || fail "Python package not installed with py.typed and library-path"
  site=$(dirname "$site")
  "$python" -m venv "$tmp/venv"
  # PYTHONPATH at the prefix's site directory.
  check_python "$tmp/venv/bin/python" "$libdir/libovimar.so.1" PYTHONPATH="$site"
  echo "ok   python: fresh venv, PYTHONPATH=$site"
  # OVIMAR_PYTHON_SITEDIR at the venv's site directory: a second configuration
  # of the same source, of which only the Python component is installed.
  venv_site=$("$tmp/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  cmake -S "$source" -B "$tmp/build-venv" -DOVIMAR_BUILD_TESTS=OFF -DPython3_EXECUTABLE="$python" \
    -DOVIMAR_PYTHON_SITEDIR="$venv_site" > "$tmp/venv-configure.log" || { cat "$tmp/venv-configure.log"; exit 1; }
  cmake --install "$tmp/build-venv" --prefix "$prefix" --component python > "$tmp/venv-install.log"
  check_python "$tmp/venv/bin/python" "$libdir/libovimar.so.1"
  echo "ok   python: fresh venv, OVIMAR_PYTHON_SITEDIR=$venv_site"
else
  echo "skip python: no interpreter"
fi
# pip install ./python offline, with Debian's python3 and the wheels its
# python3-venv and python3-wheel-whl packages ship.
if [ -x /usr/bin/python3 ] && compgen -G '/usr/share/python-wheels/wheel-*.whl' > /dev/null; then
  /usr/bin/python3 -m venv "$tmp/pip-venv"
  cp -r "$source/python" "$tmp/python-source"  # setuptools builds in the source folder
  "$tmp/pip-venv/bin/pip" install -q --no-index --find-links /usr/share/python-wheels "$tmp/python-source" \
    > "$tmp/pip.log" 2>&1 || { cat "$tmp/pip.log"; fail "offline pip install"; }
  pip_site=$("$tmp/pip-venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  [ -f "$pip_site/ovimar/py.typed" ] || fail "pip did not install py.typed"
  check_python "$tmp/pip-venv/bin/python" "$libdir/libovimar.so.1" OVIMAR_LIBRARY="$libdir/libovimar.so.1"
  if msg=$(cd "$tmp" && "$tmp/pip-venv/bin/python" -c 'import ovimar' 2>&1); then
    echo "note python: a system copy of the library is installed"
  else
    [[ "$msg" == *"Set OVIMAR_LIBRARY to the path of libovimar.so.1."* ]] || fail "not-found message: $msg"
  fi
  echo "ok   python: offline pip install into a fresh venv"
else
  echo "skip pip install: needs Debian's python3 and python3-wheel-whl"
fi

# ---- Node.js --------------------------------------------------------------------
node=${OVIMAR_TEST_NODE:-}
if [ -n "$node" ] && ! command -v npm > /dev/null; then
  echo "skip node: no npm"
elif [ -n "$node" ]; then
  tarball=$(bash "$source/node/pack.sh" "$libdir/libovimar.so.1" "$tmp/npm")
  mkdir "$tmp/project"
  cd "$tmp/project"
  npm init -y > /dev/null
  npm install --no-audit --no-fund --prefer-offline "$tarball" > "$tmp/npm.log" 2>&1 || { cat "$tmp/npm.log"; exit 1; }
  cp "$source/tests/install/node-check.cjs" "$source/tests/install/node-check.mjs" .
  "$node" node-check.cjs "$before" "$after" || fail "CommonJS check"
  "$node" node-check.mjs "$before" "$after" || fail "ES module check"
  cd "$tmp"
  echo "ok   node: npm install of the packed tarball"
else
  echo "skip node: no node"
fi
