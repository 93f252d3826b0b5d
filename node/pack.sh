#!/usr/bin/env bash
# Packs the Node.js package with a copy of the library bundled in it:
#   node/pack.sh LIBRARY DEST_DIR
# LIBRARY is libovimar.so.1 (a build's or an installed one); the tarball
# ovimar-VERSION.tgz is written into DEST_DIR and its path printed.
# Without a bundled copy (`npm pack` in node/), the package finds the library
# through OVIMAR_LIBRARY or the system's loader.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LIBRARY DEST_DIR" >&2; exit 2; }
library=$1
dest=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -f "$library" ] || { echo "pack: no library at $library" >&2; exit 1; }
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# The files package.json lists, and the library as a plain file (not a link).
cp "$here/package.json" "$stage/"
node -e 'for (const f of require(process.argv[1]).files) if (!f.endsWith("/")) console.log(f)' "$here/package.json" |
  while read -r file; do cp "$here/$file" "$stage/"; done
mkdir "$stage/native"
cp -L "$library" "$stage/native/libovimar.so.1"
name=$(cd "$stage" && npm pack --silent --pack-destination "$dest")
echo "$dest/$name"
