#!/usr/bin/env bash
# Fuzzes the library and the host's readers of outside data (the masks
# file, shard reports, image headers) with libFuzzer (clang,
# AddressSanitizer, UBSan).
#
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 60), side by side, one worker each
#
# The corpus grows in build-fuzz/corpus/ across runs. A crash, leak, timeout
# or out-of-memory finding stops the run with status 1 and leaves the input
# in build-fuzz/artifacts/; copy it into fuzz/regressions/<target>/ so the
# replay tests keep it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
"$root/scripts/setup.sh" --fuzz

build="$root/build-fuzz"
CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz -DOVIMAR_FUZZ=ON -DOVIMAR_BUILD_TESTS=OFF > /dev/null
rm -rf "$build/seeds" "$build/artifacts"
mkdir -p "$build/seeds/png_writer" "$build/artifacts"
"$build/fuzz/ovimar_write_seeds" "$build/seeds" > /dev/null
cp "$root"/samples/*.png "$build/seeds/one_image/"
cp "$root"/samples/*.png "$root"/fuzz/regressions/png_decode/* "$build/seeds/png_decode/"
cp "$root"/fuzz/regressions/jpeg_decode/* "$build/seeds/jpeg_decode/"
cp "$root"/fuzz/regressions/png_writer/* "$build/seeds/png_writer/"
cp "$root"/fuzz/regressions/inflate/* "$build/seeds/inflate/"
cp "$root"/samples/*.png "$root"/fuzz/regressions/image_header/* "$build/seeds/image_header/"
cp "$root"/fuzz/regressions/masks/* "$build/seeds/masks/"
cp "$root"/fuzz/regressions/merge_reports/* "$build/seeds/merge_reports/"

# The formats' interesting structure lies in their first few KiB. A longer
# limit lets big seeds (photos) set it, and every run then decodes
# megapixels: the rate falls from thousands of runs a second to tens.
max_len=32768

pids=()
targets=(one_image two_images png_writer inflate png_decode jpeg_decode masks merge_reports image_header)
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  (
    cd "$build"
    ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/ovimar_fuzz_$target" \
      -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$build/seeds/$target" > "$build/fuzz-$target.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for target in "${targets[@]}"; do
  log="$build/fuzz-$target.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "fuzz $target: ${execs:-?} executions in ${seconds}s (${rate:-?} per second, one worker), coverage ${cov:-?} edges, corpus $(ls "$build/corpus/$target" | wc -l) inputs"
done
if [ $status -ne 0 ] || [ -n "$(ls -A "$build/artifacts")" ]; then
  echo "fuzz: FINDINGS (see build-fuzz/fuzz-*.log and build-fuzz/artifacts/):"
  ls "$build/artifacts"
  for target in "${targets[@]}"; do tail -n 30 "$build/fuzz-$target.log"; done
  exit 1
fi
echo "fuzz: no findings"
