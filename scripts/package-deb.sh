#!/usr/bin/env bash
# Builds the Debian packages in a fresh Debian root, checks them with
# lintian, installs them in a second fresh root and uses them there as a
# C, CMake, command-line and Python user would, then purges them.
#
#   scripts/package-deb.sh [--suite trixie|bookworm] [--out DIR] [--keep]
#
#   --suite   the Debian release of both roots (default trixie). bookworm's
#             libstb-dev lacks stb_image_resize2.h: there the headers that
#             scripts/setup.sh unpacked into .deps/stb are copied into the
#             build root and named by OVIMAR_STB_INCLUDE_DIR.
#   --out     where the packages, the source package and lintian.txt go
#             (default build-deb/)
#   --keep    keep the roots (their folder is printed) instead of removing them
#
# Runs as root (debootstrap, chroot, mounts). The roots come from the first
# mirror of the system's own apt sources (OVIMAR_DEB_MIRROR overrides it);
# the host's apt settings for checking release dates and for proxies are
# carried into them, and for an https mirror the host's CA bundle too.
# DEB_BUILD_OPTIONS is passed to the build (default parallel=$(nproc)).
# The packages are built from the files git tracks, as they are in the work
# tree. Every mount is undone on exit, however the script ends.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=trixie
out="$source_dir/build-deb"
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=${2:?--suite needs a release name}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "package-deb: unknown option $1" >&2; exit 2 ;;
  esac
done

say() { echo "package-deb: $*"; }
die() { echo "package-deb: $*" >&2; exit 1; }
started=$(date +%s)

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts): run it as root or through sudo"
command -v dpkg-query >/dev/null 2>&1 || die "needs a Debian-based system (apt-get, dpkg)"
command -v git >/dev/null 2>&1 && git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  die "needs a git work tree of ovimar: the packages are built from the files git tracks"
if ! command -v debootstrap >/dev/null 2>&1; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap ||
    { DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap; }
fi

stb_dir=""
case "$suite" in
  bookworm)
    stb_dir="$source_dir/.deps/stb/usr/include/stb"
    [ -f "$stb_dir/stb_image_resize2.h" ] ||
      die "bookworm's libstb-dev lacks stb_image_resize2.h: run scripts/setup.sh on Debian 12 first (it unpacks the headers into .deps/stb)"
    ;;
esac

# ---- the mirror and the host's apt settings ------------------------------------
. "$source_dir/scripts/lib/system_mirror.sh"
mirror=${OVIMAR_DEB_MIRROR:-}
if [ -z "$mirror" ]; then
  host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(system_mirror "$host_codename" | head -n 1)
fi
[ -n "$mirror" ] || die "no apt source in /etc/apt to take a mirror from (set OVIMAR_DEB_MIRROR)"
apt_settings=$(apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy) ' || true)
ca_bundle=""
case "$mirror" in
  https:*)
    ca_bundle=/etc/ssl/certs/ca-certificates.crt
    [ -f "$ca_bundle" ] || die "the mirror is reached over https and the host has no $ca_bundle"
    ;;
esac

# ---- the roots, and undoing every mount on exit ------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/ovimar-deb.XXXXXX")
mounts=()
cleanup() {
  local status=$? i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null ||
      echo "package-deb: could not unmount ${mounts[i]}" >&2
  done
  if [ $keep -eq 1 ]; then
    echo "package-deb: the roots are kept in $work"
  elif findmnt -rn -o TARGET | grep -q "^$work/"; then
    echo "package-deb: something is still mounted under $work: left in place" >&2
  else
    # --one-file-system: never into a mount, should one have appeared.
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_system() { # ROOT: the device, terminal and process file systems the tools need
  local root=$1
  mount --bind /dev "$root/dev"; mounts+=("$root/dev")
  mount --bind /dev/pts "$root/dev/pts"; mounts+=("$root/dev/pts")
  mount -t proc proc "$root/proc"; mounts+=("$root/proc")
}

# Runs a script in ROOT with a clean environment: in_root ROOT SCRIPT [ARGS...]
in_root() {
  local root=$1 script=$2
  shift 2
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive ${DEB_BUILD_OPTIONS_ENV:+"$DEB_BUILD_OPTIONS_ENV"} \
    /bin/bash -euo pipefail -c "$script" bash "$@"
}

say "making a $suite root from $mirror"
base="$work/base"
debootstrap --variant=minbase "$suite" "$base" "$mirror" > "$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; die "debootstrap failed"; }
echo "deb $mirror $suite main" > "$base/etc/apt/sources.list"
[ -n "$apt_settings" ] && echo "$apt_settings" > "$base/etc/apt/apt.conf.d/90host"
[ -n "$ca_bundle" ] && mkdir -p "$base/etc/ssl/certs" && cp "$ca_bundle" "$base/etc/ssl/certs/ca-certificates.crt"
cp -L /etc/resolv.conf "$base/etc/resolv.conf" 2>/dev/null || true
# The second root, for installing the packages, is the same fresh system.
cp -a "$base" "$work/test"
build_root="$base"
test_root="$work/test"

# ---- build -----------------------------------------------------------------------
mkdir -p "$build_root/build/ovimar"
# The tracked files as they are in the work tree (a file deleted there is left out).
(cd "$source_dir" && git ls-files -z | while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$build_root/build/ovimar"
stb_env=""
if [ -n "$stb_dir" ]; then
  mkdir -p "$build_root/build/stb"
  cp -a "$stb_dir"/. "$build_root/build/stb/"
  stb_env=OVIMAR_STB_INCLUDE_DIR=/build/stb
fi
DEB_BUILD_OPTIONS_ENV="DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
mount_system "$build_root"
say "installing the build dependencies and building (log: build.log)"
mkdir -p "$out"
in_root "$build_root" '
  apt-get update -q
  apt-get install -y -q --no-install-recommends dpkg-dev
  cd /build
  apt-get build-dep -y -q --no-install-recommends ./ovimar
  # The source package first, while the tree is clean.
  dpkg-source -b ovimar
  cd ovimar
  env $1 dpkg-buildpackage -us -uc -b
' "$stb_env" > "$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; die "the build failed (see $out/build.log)"; }

say "running lintian"
in_root "$build_root" 'apt-get install -y -q --no-install-recommends lintian' > "$work/lintian-install.log" 2>&1 ||
  { tail -n 20 "$work/lintian-install.log"; die "could not install lintian"; }
lint_status=0
in_root "$build_root" '
  cd /build
  lintian --version
  lintian --display-info --show-overrides --tag-display-limit 0 --fail-on error,warning \
    ovimar_*.dsc ovimar_*_amd64.changes
' > "$out/lintian.txt" 2>&1 || lint_status=$?
cat "$out/lintian.txt"

rm -f "$out"/*.deb "$out"/*.dsc "$out"/*.tar.* "$out"/*.changes "$out"/*.buildinfo
cp "$build_root"/build/*.deb "$build_root"/build/*.dsc "$build_root"/build/ovimar_*.tar.* \
  "$build_root"/build/*.changes "$build_root"/build/*.buildinfo "$out/"
if [ $lint_status -ne 0 ]; then
  [ "$suite" = trixie ] && die "lintian reported errors or warnings (exit $lint_status)"
  say "lintian reported errors or warnings on $suite (exit $lint_status); only trixie's lintian is a gate"
fi

# ---- install and use, in the second root --------------------------------------------
mkdir -p "$test_root/check"
cp "$out"/libovimar1_*.deb "$out"/libovimar-dev_*.deb "$out"/ovimar_*.deb "$out"/python3-ovimar_*.deb "$test_root/check/"
cp -a "$source_dir/samples" "$source_dir/tests/install" "$test_root/check/"
mount_system "$test_root"
say "installing the packages in a fresh $suite root and using them"
in_root "$test_root" '
  fail() { echo "FAIL: $*"; exit 1; }
  cd /check
  before=/check/samples/dashboard-before.png
  after=/check/samples/dashboard-after.png
  expected="{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":64000}"
  packages="libovimar1 libovimar-dev ovimar python3-ovimar"
  apt-get update -q > /dev/null
  # The packages with only what they depend on: the host and Python first.
  apt-get install -y -q --no-install-recommends ./libovimar1_*.deb ./libovimar-dev_*.deb ./ovimar_*.deb ./python3-ovimar_*.deb > apt-install.log ||
    { cat apt-install.log; fail "apt-get could not install the packages"; }
  dpkg-query -W $packages

  # The host carries the library itself.
  if dpkg-query -W -f "\${Depends}" ovimar | grep -q libovimar1; then fail "ovimar depends on libovimar1"; fi
  # The host, on two images.
  ovimar --version
  [ -f /usr/share/man/man1/ovimar.1.gz ] || fail "no man page"
  out=$(ovimar similarity "$before" "$before"); [ "$out" = 100 ] || fail "similarity of an image with itself: $out"
  status=0; out=$(ovimar compare "$before" "$after" 2>/dev/null) || status=$?
  [ $status -eq 1 ] || fail "compare of two different images exited $status"
  case "$out" in FAIL*"3025 of 64000 pixels differ"*) ;; *) fail "compare printed: $out" ;; esac
  echo "ok   ovimar compare on two images: $out"
  ovimar stats "$before" "$after"

  # Python: loads the library by its SONAME through the system loader.
  out=$(cd / && python3 -c "import ovimar, sys; print(ovimar.library_path, ovimar.__version__, ovimar.similarity(sys.argv[1], sys.argv[2]))" "$before" "$after")
  case "$out" in "libovimar.so.1 "*" 99.31"*) ;; *) fail "python3 printed: $out" ;; esac
  echo "ok   python3 -c \"import ovimar\": $out"

  # C through pkg-config and through find_package, with the tools they need.
  apt-get install -y -q --no-install-recommends gcc libc6-dev pkgconf cmake make > apt-tools.log ||
    { cat apt-tools.log; fail "could not install the compiler"; }
  cc install/consumer.c $(pkg-config --cflags --libs ovimar) -o consumer-pc
  out=$(./consumer-pc "$before"); [ "$out" = "$expected" ] || fail "pkg-config consumer printed: $out"
  echo "ok   pkg-config consumer: $out"
  cmake -S install -B consumer-cmake > cmake.log || { cat cmake.log; fail "find_package consumer did not configure"; }
  cmake --build consumer-cmake > cmake-build.log || { cat cmake-build.log; fail "find_package consumer did not build"; }
  out=$(consumer-cmake/consumer "$before"); [ "$out" = "$expected" ] || fail "find_package consumer printed: $out"
  echo "ok   find_package consumer: $out"

  # Removal: every file the packages installed goes, and so do their states.
  files=$(dpkg -L $packages | sort -u)
  apt-get purge -y -q $packages > apt-purge.log || { cat apt-purge.log; fail "apt-get purge failed"; }
  left=""
  while IFS= read -r f; do
    if [ -L "$f" ] || { [ -e "$f" ] && [ ! -d "$f" ]; }; then left="$left $f"; fi
  done <<< "$files"
  [ -z "$left" ] || fail "left after purging:$left"
  [ ! -e /usr/lib/python3/dist-packages/ovimar ] || fail "left after purging: /usr/lib/python3/dist-packages/ovimar"
  for p in $packages; do
    if dpkg-query -W -f="\${Status}" "$p" 2>/dev/null | grep -qv "not-installed"; then fail "$p is still known to dpkg"; fi
  done
  if ldconfig -p | grep -q libovimar; then fail "the loader cache still names libovimar"; fi
  echo "ok   apt-get purge: nothing left"
'
say "packages in $out: $(cd "$out" && ls *.deb | tr '\n' ' ')"
say "done in $(( $(date +%s) - started )) s"
