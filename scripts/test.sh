#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: a
# release build, the decoding and determinism tests in an unoptimised build,
# a build with AddressSanitizer and UBSan, the release build's tests under
# valgrind memcheck, and a bounded libFuzzer run of each fuzz target.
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
  -R '^(Load|LoadPaths|Hostile|HostileTable|LargeAlloc|Inflate|PngDecode)\.|^(Formats|Table)/'

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIMAR_SANITIZE=ON -DOVIMAR_BUILD_TESTS=ON
# (OVIMAR_QUICK_TESTS: the PNG decoder's differential tests take a third of
# their table under the sanitizers and valgrind.)
OVIMAR_QUICK_TESTS=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --no-tests=error --output-on-failure --parallel "$jobs"

echo "== valgrind memcheck (release build)"
vg=(env OVIMAR_QUICK_TESTS=1 valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --show-leak-kinds=definite,indirect)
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
echo "valgrind: no errors, no leaks"

seconds=${FUZZ_SECONDS:-90}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, ${seconds}s per target"
  "$root/scripts/fuzz.sh" "$seconds"
fi
