#!/usr/bin/env bash
# Packs the Node.js package with a copy of the library bundled in it, and
# with the ovimar host program as the package's `bin`:
#   node/pack.sh LIBRARY DEST_DIR [HOST]
# LIBRARY is libovimar.so.1 (a build's or an installed one); HOST is an
# ovimar program that needs neither libovimar.so nor pugixml's shared library
# (a build configured with -DOVIMAR_STATIC_HOST=ON makes one), so that it runs
# on any Debian 12 or later. Without HOST the package has no `bin`. The
# tarball ovimar-VERSION.tgz is written into DEST_DIR and its path printed.
# It carries LICENSE and THIRD-PARTY-NOTICES from the source tree.
# Without a bundled copy (`npm pack` in node/), the package finds the library
# through OVIMAR_LIBRARY or the system's loader.
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 LIBRARY DEST_DIR [HOST]" >&2; exit 2; }
library=$1
dest=$2
host=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -f "$library" ] || { echo "pack: no library at $library" >&2; exit 1; }
if [ -n "$host" ]; then
  [ -f "$host" ] && [ -x "$host" ] || { echo "pack: no host program at $host" >&2; exit 1; }
  # A host that needs libraries the package does not place beside it would
  # fail on the user's machine.
  needed=$(LC_ALL=C readelf -d "$host" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    case "$lib" in
      libovimar.so.*|libpugixml.so.*)
        echo "pack: $host needs $lib; build the host with -DOVIMAR_STATIC_HOST=ON" >&2; exit 1 ;;
    esac
  done
  if LC_ALL=C readelf -d "$host" | grep -q -E '\((RPATH|RUNPATH)\)'; then
    echo "pack: $host has an RPATH or RUNPATH; build the host with -DOVIMAR_STATIC_HOST=ON" >&2; exit 1
  fi
fi
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The files package.json lists that exist here (folders are made below),
# the licence files, and the library as a plain file (not a link).
cp "$here/package.json" "$stage/"
node -e 'for (const f of require(process.argv[1]).files) if (!f.endsWith("/")) console.log(f)' "$here/package.json" |
  while read -r file; do
    case "$file" in
      LICENSE|THIRD-PARTY-NOTICES) cp "$here/../$file" "$stage/" ;;
      ovimar.1) cp "$here/../tools/$file" "$stage/" ;;
      *) if [ -f "$here/$file" ]; then cp "$here/$file" "$stage/"; fi ;;
    esac
  done
mkdir "$stage/native"
cp -L "$library" "$stage/native/libovimar.so.1"
if [ -n "$host" ]; then
  mkdir "$stage/bin"
  cp -L "$host" "$stage/bin/ovimar"
  chmod 755 "$stage/bin/ovimar"
else
  echo "pack: no HOST given: the package has no bin" >&2
  node -e 'const fs = require("fs"); const p = JSON.parse(fs.readFileSync(process.argv[1]));
    delete p.bin; fs.writeFileSync(process.argv[1], JSON.stringify(p, null, 2) + "\n")' "$stage/package.json"
fi
name=$(cd "$stage" && npm pack --silent --pack-destination "$dest")
echo "$dest/$name"
