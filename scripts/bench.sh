#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in release mode and runs them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --bench
"$root/scripts/build.sh" build-bench -DOVIMAR_BUILD_TESTS=OFF -DOVIMAR_BUILD_BENCH=ON > /dev/null
"$root/build-bench/bench/ovimar_phash_bench" "$@"
