#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks in release mode and runs them.
#
#   scripts/bench.sh            the perceptual-hash benchmark (arguments go to Google Benchmark)
#   scripts/bench.sh floor      every call against stb's own decode/resize/encode time
#   scripts/bench.sh memory     peak resident memory per call, 1 to 50 megapixels
#   scripts/bench.sh faults [RUNS [MIB [GAP_MS]]]
#                               faulting in one large buffer in fresh processes: small pages, huge
#                               pages, the library's allocator (the figures behind its rule)
#   scripts/bench.sh batch      ovimar batch over 200 screenshot pairs, against Python and reg-cli
#   scripts/bench.sh png        the difference image's PNG encode, stb against the library's writer
#   scripts/bench.sh process [ROUNDS [WORKLOAD]]
#                               whole processes: the host, one library call, odiff and stb's decode
#                               floor, alternated over fresh processes, pinned (bench/process_bench.sh)
#   scripts/bench.sh inflate [CPU [REPETITIONS]]
#                               the fast inflater against stb's zlib decoder, pinned to CPU (default 2),
#                               repetitions (default 9) interleaved; medians and ratios to stb
#   scripts/bench.sh decode     PNG decoding, the library's fast path against stb, per image class, pinned
#                               to one core (OVIMAR_BENCH_CPU, default 1); prints the ratios at the end
#   scripts/bench.sh jpeg       JPEG decoding, the library's fast path against stb, per image class, pinned
#                               to one core (OVIMAR_BENCH_CPU, default 1); prints the ratios at the end
#   scripts/bench.sh peers [N]  whole-process diff, `ovimar diff` against odiff (bench/odiff),
#                               best of N runs (default 7)
#   scripts/bench.sh tolerance [N]
#                               the colour-tolerance rule on 1920x1080 pairs at threshold 0.1, then
#                               odiff on the same pairs (whole process, best of N runs, default 7)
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
if [ "${1:-}" = process ]; then
  shift
  exec bash "$root/bench/process_bench.sh" "$root/build-bench" "$@"
fi
if [ "${1:-}" = faults ]; then
  shift
  exec "$root/build-bench/bench/ovimar_fault_bench" "$@"
fi
if [ "${1:-}" = inflate ]; then
  cpu=${2:-2}
  reps=${3:-9}
  json=$(mktemp)
  taskset -c "$cpu" "$root/build-bench/bench/ovimar_inflate_bench" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 --benchmark_out="$json" \
    --benchmark_out_format=json > /dev/null
  python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
print(f"{'stream':40} {'stb ms':>9} {'fast ms':>9} {'ratio':>6} {'reused':>9} {'ratio':>6}")
for name in sorted(n[4:] for n in med if n.startswith("stb/")):
    stb, fast, reused = med["stb/" + name], med["fast/" + name], med["fast_reused_buffer/" + name]
    print(f"{name:40} {stb:9.3f} {fast:9.3f} {fast / stb:6.2f} {reused:9.3f} {reused / stb:6.2f}")
PY
  rm -f "$json"
  exit 0

fi
if [ "${1:-}" = decode ]; then
  shift
  exec taskset -c "${OVIMAR_BENCH_CPU:-1}" "$root/build-bench/bench/ovimar_png_decode_bench" \
    --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
fi
if [ "${1:-}" = jpeg ]; then
  shift
  exec taskset -c "${OVIMAR_BENCH_CPU:-1}" "$root/build-bench/bench/ovimar_jpeg_decode_bench" \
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
  # The native program itself, not odiff-bin's node launcher (whose start-up would be timed too).
  odiff="$root/bench/odiff/node_modules/@odiff/linux-x64/odiff"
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
if [ "${1:-}" = tolerance ]; then
  runs=${2:-7}
  pairs="$root/build-peers/tolerance"
  mkdir -p "$pairs"
  odiff="$root/bench/odiff/node_modules/@odiff/linux-x64/odiff"
  "$root/build-bench/bench/ovimar_tolerance_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  "$root/build-bench/bench/ovimar_tolerance_bench" --write-pairs "$pairs"
  if [ ! -x "$odiff" ]; then
    echo "odiff not installed"
    exit 0
  fi
  for a in "$pairs"/*-a.png; do
    name=$(basename "$a" -a.png)
    for aa in "" --antialiasing; do
      best=""
      for _ in $(seq "$runs"); do
        t0=$(date +%s%N); "$odiff" --threshold 0.1 $aa "$a" "$pairs/$name-b.png" "$pairs/odiff-out.png" > /dev/null 2>&1 || true
        t1=$(date +%s%N)
        us=$(( (t1 - t0) / 1000 ))
        if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
      done
      printf '%s: odiff --threshold 0.1 %s %d.%03d ms\n' "$name" "${aa:-(anti-aliasing counted)}" $((best / 1000)) $((best % 1000))
    done
  done
  exit 0
fi
if [ "${1:-}" = memory ]; then
  shift
  exec "$root/build-bench/bench/ovimar_peak_memory" "$@"
fi
exec "$root/build-bench/bench/ovimar_phash_bench" "$@"
