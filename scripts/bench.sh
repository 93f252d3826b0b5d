#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in release mode and runs them.
#
#   scripts/bench.sh            the perceptual-hash benchmark (arguments go to Google Benchmark)
#   scripts/bench.sh floor      every call against stb's own decode/resize/encode time
#   scripts/bench.sh memory     peak resident memory per call, 1 to 50 megapixels
#   scripts/bench.sh batch      ovimar batch over 200 screenshot pairs, against Python and reg-cli
#   scripts/bench.sh png        the difference image's PNG encode, stb against the library's writer
#   scripts/bench.sh decode     PNG decoding, the library's fast path against stb, per image class, pinned
#                               to one core (OVIMAR_BENCH_CPU, default 1); prints the ratios at the end
#   scripts/bench.sh peers [N]  whole-process diff, `ovimar diff` against odiff (npm odiff-bin, installed
#                               into build-peers/ when npm is there), best of N runs (default 7)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --bench
"$root/scripts/build.sh" build-bench -DOVIMAR_BUILD_TESTS=OFF -DOVIMAR_BUILD_BENCH=ON > /dev/null
if [ "${1:-}" = floor ]; then
  shift
  exec "$root/build-bench/bench/ovimar_floor_bench" "$@"
fi
if [ "${1:-}" = batch ]; then
  exec bash "$root/bench/batch_bench.sh" "$root/build-bench"
fi
if [ "${1:-}" = decode ]; then
  shift
  exec taskset -c "${OVIMAR_BENCH_CPU:-1}" "$root/build-bench/bench/ovimar_png_decode_bench" \
    --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
fi
if [ "${1:-}" = png ]; then
  shift
  exec "$root/build-bench/bench/ovimar_png_bench" "$@"
fi
if [ "${1:-}" = peers ]; then
  runs=${2:-7}
  peers="$root/build-peers"
  mkdir -p "$peers/pairs"
  # The native program itself, not its node launcher (whose start-up would be timed too).
  odiff="$peers/node_modules/@odiff/linux-x64/odiff"
  if [ ! -x "$odiff" ] && command -v npm > /dev/null 2>&1; then
    npm install --prefix "$peers" --ignore-scripts --no-audit --no-fund odiff-bin > /dev/null 2>&1 || true
  fi
  "$root/build-bench/bench/ovimar_png_bench" --write-pairs "$peers/pairs"
  best_ms() {  # best wall time of $runs runs of the command, in ms
    local best="" t0 t1 ms
    for _ in $(seq "$runs"); do
      t0=$(date +%s%N); "$@" > /dev/null 2>&1 || true; t1=$(date +%s%N)
      ms=$(( (t1 - t0) / 1000 ))
      if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    printf '%d.%03d' $((best / 1000)) $((best % 1000))
  }
  for a in "$peers"/pairs/*-a.png; do
    name=$(basename "$a" -a.png)
    b=$(ls "$peers/pairs/$name"-b.*)
    line="$name: ovimar diff $(best_ms "$root/build-bench/ovimar" diff "$a" "$b" "$peers/ovimar-out.png") ms"
    if [ -x "$odiff" ]; then
      line="$line, odiff $(best_ms "$odiff" "$a" "$b" "$peers/odiff-out.png") ms"
    else
      line="$line, odiff not installed"
    fi
    echo "$line"
  done
  exit 0
fi
if [ "${1:-}" = memory ]; then
  shift
  exec "$root/build-bench/bench/ovimar_peak_memory" "$@"
fi
exec "$root/build-bench/bench/ovimar_phash_bench" "$@"
