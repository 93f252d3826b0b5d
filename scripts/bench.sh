#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in release mode and runs them.
#
#   scripts/bench.sh            the perceptual-hash benchmark (arguments go to Google Benchmark)
#   scripts/bench.sh floor      every call against stb's own decode/resize/encode time
#   scripts/bench.sh memory     peak resident memory per call, 1 to 50 megapixels
#   scripts/bench.sh png        the difference image's PNG encode, stb against the library's writer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --bench
"$root/scripts/build.sh" build-bench -DOVIMAR_BUILD_TESTS=OFF -DOVIMAR_BUILD_BENCH=ON > /dev/null
if [ "${1:-}" = floor ]; then
  shift
  exec "$root/build-bench/bench/ovimar_floor_bench" "$@"
fi
if [ "${1:-}" = png ]; then
  shift
  exec "$root/build-bench/bench/ovimar_png_bench" "$@"
fi
if [ "${1:-}" = memory ]; then
  shift
  exec "$root/build-bench/bench/ovimar_peak_memory" "$@"
fi
exec "$root/build-bench/bench/ovimar_phash_bench" "$@"
