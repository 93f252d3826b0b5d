#!/usr/bin/env bash
# Installs what building ovimar needs and is missing, and nothing else.
#
#   scripts/setup.sh          compiler, CMake, zlib, stb headers
#   scripts/setup.sh --tests  also GoogleTest, a decimal-comma locale, what the bindings' tests
#                             need (python3-venv, python3-wheel-whl, node and npm, node/node_modules),
#                             python3-build, python3-setuptools and python3-wheel for the wheel,
#                             pytest and junitparser for the report tests, python3-yaml for the
#                             CI examples' test,
#                             chromium and puppeteer-core (npm, into tests/report),
#                             pixelmatch and pngjs (npm, into tests/pixelmatch),
#                             pytest-xdist and Pillow, libjpeg-turbo-progs (cjpeg, jpegtran), and Jest, Vitest and Playwright's
#                             test runner (npm, into node/test/runners) for the image
#                             snapshot integrations' tests
#   scripts/setup.sh --bench  also Google Benchmark, photos to benchmark on (mate-backgrounds), cjpeg,
#                             hyperfine, reg-cli (npm, into bench/reg-cli) and odiff's native
#                             program (npm, into bench/odiff)
#   scripts/setup.sh --fuzz   also clang with libFuzzer
#
# Debian packages come through apt-get (as root, or through sudo). When the
# system's libstb-dev lacks stb_image_resize2.h (Debian 12), the headers of
# the next release's libstb-dev are unpacked into .deps/stb, using apt-get
# with a private sources list derived from the system's own apt sources.
# Safe to run again: it only acts on what is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"
want_tests=0
want_bench=0
want_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --tests) want_tests=1 ;;
    --bench) want_bench=1 ;;
    --fuzz) want_fuzz=1 ;;
    *) echo "setup: unknown option $arg" >&2; exit 2 ;;
  esac
done

say() { echo "setup: $*"; }
die() { echo "setup: $*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "need root to run: $* (run this script as root, or install sudo)"
  fi
}

is_installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

apt_updated=0
install_packages() {
  local missing=()
  for p in "$@"; do is_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing Debian packages: ${missing[*]}"
  if [ $apt_updated -eq 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

command -v dpkg-query >/dev/null 2>&1 || die "this script needs a Debian-based system (apt-get, dpkg)"

packages=(g++ make cmake binutils ca-certificates zlib1g-dev)
# The command-line host: its option parser, JSON and XML libraries, and
# nettle for SHA-256 (found through pkg-config).
packages+=(libcli11-dev nlohmann-json3-dev libpugixml-dev nettle-dev pkg-config)
# esbuild bundles the report page's script modules (tools/report/page) into the page.
packages+=(esbuild)
if [ $want_tests -eq 1 ]; then
  packages+=(libgtest-dev locales valgrind pkg-config python3)
  # The report tests: pytest, and a real JUnit parser for junit.xml; the CI
  # examples' test reads their YAML.
  packages+=(python3-pytest python3-junitparser python3-yaml)
  # The pytest plugin's tests: parallel workers, and images from Pillow.
  packages+=(python3-pytest-xdist python3-pil)
  # The JPEG decoder's differential tests make their files with cjpeg and
  # jpegtran (and Pillow, for CMYK).
  packages+=(libjpeg-turbo-progs)
fi
if [ $want_bench -eq 1 ]; then
  packages+=(libbenchmark-dev mate-backgrounds libjpeg-turbo-progs)
fi
if [ $want_fuzz -eq 1 ]; then
  packages+=(clang libclang-rt-dev)
fi
# The report page test runs Debian's chromium through puppeteer-core (npm);
# the batch benchmark times with hyperfine and runs reg-cli (npm) beside ovimar.
if [ $want_tests -eq 1 ] || [ $want_bench -eq 1 ]; then
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi
[ $want_tests -eq 1 ] && packages+=(chromium)
[ $want_bench -eq 1 ] && packages+=(hyperfine)
install_packages "${packages[@]}"

# ---- bindings' tests: venv with Debian's wheels, Node.js and the npm packages ----
# python3-venv and python3-wheel-whl let `pip install ./python` build offline
# from /usr/share/python-wheels. The Node package's npm dependencies go into the
# git-ignored node/node_modules, as its lock file pins them.
if [ $want_tests -eq 1 ]; then
  install_packages python3-venv python3-wheel-whl
  # The wheel: python3 -m build --wheel --no-isolation, offline.
  install_packages python3-build python3-setuptools python3-wheel
  if [ ! -f "$root/node/node_modules/.package-lock.json" ] ||
     [ "$root/node/package-lock.json" -nt "$root/node/node_modules/.package-lock.json" ]; then
    say "installing the Node package's npm dependencies into node/node_modules"
    (cd "$root/node" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# ---- stb headers -----------------------------------------------------------
private_stb="$deps/stb/usr/include/stb"

# system_mirror CODENAME: the first mirror the system's own apt sources name for it.
. "$root/scripts/lib/system_mirror.sh"

fetch_stb_from_next_release() {
  local codename=$1 next=$2 mirror work
  mirror=$(system_mirror "$codename" | head -n 1)
  [ -n "$mirror" ] || die "no apt source for '$codename' found in /etc/apt to take a mirror from"
  say "fetching libstb-dev from Debian '$next' (the system's '$codename' package lacks stb_image_resize2.h) into .deps/stb"
  work="$deps/apt"
  rm -rf "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources" "$work/deb"
  {
    echo "Types: deb"
    echo "URIs: $mirror"
    echo "Suites: $next"
    echo "Components: main"
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  } > "$work/sources/next.sources"
  : > "$work/status"
  local apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$work/sources"
    -o "Dir::State=$work"
    -o "Dir::State::Lists=$work/lists"
    -o "Dir::State::status=$work/status"
    -o "Dir::Cache=$work/cache"
    -o "APT::Sandbox::User=$(id -un)"
  )
  apt-get -q "${apt_opts[@]}" update
  (cd "$work/deb" && apt-get -q "${apt_opts[@]}" download libstb-dev)
  rm -rf "$deps/stb"
  dpkg-deb -x "$work"/deb/libstb-dev_*.deb "$deps/stb"
  rm -rf "$work"
  [ -f "$private_stb/stb_image_resize2.h" ] || die "the fetched libstb-dev has no stb_image_resize2.h"
}

if [ -f /usr/include/stb/stb_image_resize2.h ] || [ -f "$private_stb/stb_image_resize2.h" ]; then
  :
else
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  case "$codename" in
    bookworm) fetch_stb_from_next_release bookworm trixie ;;
    *)
      install_packages libstb-dev
      [ -f /usr/include/stb/stb_image_resize2.h ] ||
        die "the system's libstb-dev has no stb_image_resize2.h"
      ;;
  esac
fi

# ---- a decimal-comma locale for the tests ----------------------------------
# Compiled into a private folder (read through LOCPATH by the tests), so the
# system's locales are left alone.
if [ $want_tests -eq 1 ] && [ ! -f "$deps/locale/de_DE.UTF-8/LC_NUMERIC" ]; then
  say "compiling the de_DE.UTF-8 locale into .deps/locale for the tests"
  mkdir -p "$deps/locale"
  localedef -i de_DE -f UTF-8 "$deps/locale/de_DE.UTF-8" || true
  [ -f "$deps/locale/de_DE.UTF-8/LC_NUMERIC" ] || die "localedef could not build de_DE.UTF-8"
fi

# ---- npm packages, each folder from its lockfile --------------------------------
# Installed again when the lockfile is newer than what is installed. Their
# install scripts are not run: none of them needs one.
npm_folder() {
  local dir="$root/$1"
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    say "installing the npm packages of $1 into $1/node_modules"
    npm ci --prefix "$dir" --ignore-scripts --no-audit --no-fund --loglevel=error
  fi
}
[ $want_tests -eq 1 ] && npm_folder tests/report
# pixelmatch 5.3 and pngjs, for the colour-tolerance rule's differential test.
[ $want_tests -eq 1 ] && npm_folder tests/pixelmatch
# Jest, Vitest and Playwright's test runner (no browsers), for the matcher's tests.
[ $want_tests -eq 1 ] && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_folder node/test/runners
[ $want_bench -eq 1 ] && npm_folder bench/reg-cli
# odiff-bin's own package holds only a Node launcher; its native program
# comes in a package per platform, which bench/odiff pins for Linux x86-64.
# That package is optional, so elsewhere npm leaves it out and the
# benchmarks leave odiff's rows out.
if [ $want_bench -eq 1 ]; then
  npm_folder bench/odiff
  [ -x "$root/bench/odiff/node_modules/@odiff/linux-x64/odiff" ] ||
    say "odiff has no native program for $(uname -m) in bench/odiff: the benchmarks leave it out"
fi

say "ready"
