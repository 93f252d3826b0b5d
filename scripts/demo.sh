#!/usr/bin/env bash
# Installs what is missing, builds the library and its command-line host,
# and compares the two sample screenshots in samples/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# The library and the host only: the tests, fuzz seeds and benchmarks are
# scripts/test.sh's.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release > "$root/build.configure.log" 2>&1 ||
  { cat "$root/build.configure.log"; exit 1; }
cmake --build "$root/build" --parallel "$(nproc)" --target ovimar ovimar_cli > /dev/null

a="$root/samples/dashboard-before.png"
b="$root/samples/dashboard-after.png"
host="$root/build/ovimar"
echo
echo "Comparing samples/dashboard-before.png with samples/dashboard-after.png"
echo "  pixel similarity (%): $("$host" similarity "$a" "$b")"
echo "  statistics:           $("$host" stats "$a" "$b")"
echo "  perceptual (%):       $("$host" perceptual "$a" "$b")"
"$host" diff "$a" "$b" "$root/build/dashboard-diff.png" > /dev/null
echo "  difference image:     build/dashboard-diff.png (differing pixels in red)"
