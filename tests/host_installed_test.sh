#!/usr/bin/env bash
# The host from an installed tree: installs the build into a temporary
# prefix, checks the man page is there, and runs the host's tests against
# the installed program. Usage: host_installed_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source=$2
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
man="$tmp/prefix/share/man/man1/ovimar.1"
[ -s "$man" ] || { echo "not installed: $man"; exit 1; }
grep -q '^\.TH OVIMAR 1' "$man" || { echo "not a man page: $man"; exit 1; }
echo "ok   man page installed"
# Readable by the unprivileged user the permission case may run as.
chmod 755 "$tmp"
python3 "$source/tests/host_test.py" "$tmp/prefix/bin/ovimar" "$version"
# batch writes the same report as the build tree's (the page is compiled in).
python3 "$source/tests/batch_test.py" "$tmp/prefix/bin/ovimar"
