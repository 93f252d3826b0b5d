#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice:
# a release build, and a build with AddressSanitizer and UBSan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --tests
jobs=$(nproc)

echo "== release build"
"$root/scripts/build.sh" build -DOVIMAR_BUILD_TESTS=ON
ctest --test-dir "$root/build" --no-tests=error --output-on-failure --parallel "$jobs"

echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/build.sh" build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIMAR_SANITIZE=ON -DOVIMAR_BUILD_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --no-tests=error --output-on-failure --parallel "$jobs"
