#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: a
# release build, the decoding and determinism tests in an unoptimised build
# (and under valgrind memcheck), a build with AddressSanitizer and UBSan
# (with HDR cuts run in environments of different sizes), the decoders
# under MemorySanitizer, the release build's tests under valgrind memcheck,
# and a bounded libFuzzer run of each fuzz target.
#
#   FUZZ_SECONDS=N scripts/test.sh   fuzz each target for N seconds (default 90; 0 skips)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
jobs=$(nproc)

echo "== release build"
"$root/scripts/build.sh" build -DOVIMAR_BUILD_TESTS=ON
ctest --test-dir "$root/build" --no-tests=error --output-on-failure --parallel "$jobs"

echo "== unoptimised build (-O0): decoding and determinism tests"
# Without optimisation every local lives on the stack, so a decoder that
# reads a local it never wrote sees whatever earlier calls left there.
cmake -S "$root" -B "$root/build-O0" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g" \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g" -DOVIMAR_BUILD_TESTS=ON > "$root/build-O0.configure.log" 2>&1 ||
  { cat "$root/build-O0.configure.log"; exit 1; }
cmake --build "$root/build-O0" --parallel "$jobs" --target ovimar_tests ovimar_internal_tests
ctest --test-dir "$root/build-O0" --no-tests=error --output-on-failure --parallel "$jobs" \
  -R '^(Load|LoadPaths|Hostile|HostileTable|LargeAlloc|Inflate|PngDecode|JpegDecode|JpegColour|JpegIdct)\.|^(Formats|Table|Hdr)/'

vg=(env OVIMAR_QUICK_TESTS=1 valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect)
echo "== valgrind memcheck (-O0 build): the hostile table, every cut of the HDR files"
# No read of the decoders may depend on memory nobody wrote, at -O0 as in
# the release build (below). (The table's 16-megapixel row takes minutes
# under valgrind at -O0; it is about the PNG writer, and the release pass
# runs it.)
"${vg[@]}" "$root/build-O0/tests/ovimar_tests" --gtest_brief=1 \
  --gtest_filter='HostileTable.*:Table/*:-Table/HostileRow.HasItsExactOutcome/wide_header_bmp'
"${vg[@]}" "$root/build-O0/tests/ovimar_internal_tests" --gtest_brief=1 --gtest_filter='Hdr/*'

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIMAR_SANITIZE=ON -DOVIMAR_BUILD_TESTS=ON
# (OVIMAR_QUICK_TESTS: the PNG decoder's differential tests take a third of
# their table under the sanitizers and valgrind.)
OVIMAR_QUICK_TESTS=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --no-tests=error --output-on-failure --parallel "$jobs"

echo "== sanitizer build: HDR files cut inside their first pixels, 20 runs each, environments of different sizes"
# Where the frames of a run lie depends on the size of the environment;
# a decoder that read what it never wrote would give different figures.
cuts="$root/build-sanitize/hdr-cuts"
rm -rf "$cuts"
mkdir -p "$cuts"
for variant in flat narrow-flat rle; do
  file="$root/build-sanitize/fuzz/seeds/one_image/variant-$variant.hdr"
  size_line=$(grep -abo -- '+X [0-9]*' "$file" | head -n 1)  # OFFSET:+X WIDTH
  offset=${size_line%%:*}
  match=${size_line#*:}
  pixels=$((offset + ${#match} + 1))  # just past the size line's newline
  for cut in $(seq "$pixels" $((pixels + 8))); do head -c "$cut" "$file" > "$cuts/cut$cut-$variant.hdr"; done
done
# perceptual and stats of FILE against a fixed PNG, 20 times, each with a
# longer environment; all the same.
same_in_every_environment() {
  local file=$1 first="" got run pad
  local reference="$root/build-sanitize/fuzz/seeds/one_image/intact.png"
  for run in $(seq 1 20); do
    pad=$(head -c $((run * 211)) /dev/zero | tr '\0' x)
    got=$(export OVIMAR_PAD="$pad" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
      "$root/build-sanitize/ovimar" perceptual "$file" "$reference" 2>&1
      "$root/build-sanitize/ovimar" stats "$file" "$reference" 2>&1) || true
    if [ -z "$first" ]; then
      first=$got
    elif [ "$got" != "$first" ]; then
      echo "$(basename "$file"): run $run differs: $got (run 1: $first)" >&2
      return 1
    fi
  done
}
export -f same_in_every_environment
export root
printf '%s\n' "$cuts"/*.hdr | xargs -P "$jobs" -I{} bash -c 'same_in_every_environment "$1"' _ {}
echo "hdr cuts: $(ls "$cuts" | wc -l) files, 20 runs each, identical"

echo "== MemorySanitizer build (clang): every cut of the crafted files, decoded from bytes and from a stream"
"$root/scripts/setup.sh" --fuzz > /dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-msan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIMAR_MSAN=ON \
  -DOVIMAR_BUILD_TESTS=OFF > "$root/build-msan.configure.log" 2>&1 || { cat "$root/build-msan.configure.log"; exit 1; }
cmake --build "$root/build-msan" --parallel "$jobs" --target ovimar_msan_decode
# (The release build's seeds: the crafted files, the format variants and the
# PNG and JPEG decoders' tables; the 16-megapixel BMP header is the PNG writer's case.)
MSAN_OPTIONS=halt_on_error=1 "$root/build-msan/fuzz/ovimar_msan_decode" \
  $(ls "$root"/build/fuzz/seeds/one_image/* | grep -v wide-header) "$root"/build/fuzz/seeds/png_decode/* \
  "$root"/build/fuzz/seeds/jpeg_decode/* "$root"/samples/*.png

echo "== valgrind memcheck (release build)"
"${vg[@]}" "$root/build/tests/ovimar_tests" --gtest_brief=1
"${vg[@]}" "$root/build/tests/ovimar_internal_tests" --gtest_brief=1
"${vg[@]}" "$root/build/tests/ovimar_report_tests" --gtest_brief=1
"${vg[@]}" "$root/build/tests/ovimar_host_parts_tests" --gtest_brief=1
for target in one_image two_images; do
  "${vg[@]}" "$root/build/fuzz/ovimar_replay_$target" "$root/build/fuzz/seeds/$target" "$root/samples" \
    "$root/fuzz/regressions/$target"
done
"${vg[@]}" "$root/build/fuzz/ovimar_replay_png_writer" "$root/fuzz/regressions/png_writer"
"${vg[@]}" "$root/build/fuzz/ovimar_replay_inflate" "$root/build/fuzz/seeds/inflate" "$root/fuzz/regressions/inflate"
"${vg[@]}" "$root/build/fuzz/ovimar_replay_png_decode" "$root/build/fuzz/seeds/png_decode" "$root/samples" \
  "$root/fuzz/regressions/png_decode"
"${vg[@]}" "$root/build/fuzz/ovimar_replay_jpeg_decode" "$root/build/fuzz/seeds/jpeg_decode" \
  "$root/fuzz/regressions/jpeg_decode"
for target in masks merge_reports image_header; do
  "${vg[@]}" "$root/build/fuzz/ovimar_replay_$target" "$root/build/fuzz/seeds/$target" "$root/fuzz/regressions/$target"
done
echo "valgrind: no errors, no leaks"

seconds=${FUZZ_SECONDS:-90}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, ${seconds}s per target"
  "$root/scripts/fuzz.sh" "$seconds"
fi
