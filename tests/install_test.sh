#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a C program
# against it twice (pkg-config, and CMake's find_package) and runs both;
# then builds the program in a project that adds the source tree with
# add_subdirectory.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
sample="$source/samples/dashboard-before.png"
expected='{"identical":true,"similarity":100.00,"different_pixels":0,"total_pixels":64000}'

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libovimar.so.1' | head -n 1)")
for f in "$prefix/include/ovimar.h" "$libdir/libovimar.so" "$libdir/pkgconfig/ovimar.pc" \
         "$libdir/cmake/ovimar/ovimarConfig.cmake" "$libdir/cmake/ovimar/ovimarConfigVersion.cmake" \
         "$prefix/bin/ovimar"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
[ "$(readlink "$libdir/libovimar.so")" = libovimar.so.1 ] || { echo "bad development symlink"; exit 1; }
[[ "$(readlink "$libdir/libovimar.so.1")" =~ ^libovimar\.so\.1\.[0-9]+\.[0-9]+$ ]] || { echo "bad SONAME symlink"; exit 1; }

# pkg-config
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs ovimar)
cc "$source/tests/install/consumer.c" $flags -o "$tmp/consumer-pc"
out=$(LD_LIBRARY_PATH="$libdir" "$tmp/consumer-pc" "$sample")
[ "$out" = "$expected" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
echo "ok   pkg-config build: $out"

# find_package
cmake -S "$source/tests/install" -B "$tmp/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" > "$tmp/cmake.log" ||
  { cat "$tmp/cmake.log"; exit 1; }
cmake --build "$tmp/consumer-build" > "$tmp/build.log" || { cat "$tmp/build.log"; exit 1; }
out=$("$tmp/consumer-build/consumer" "$sample")
[ "$out" = "$expected" ] || { echo "find_package consumer printed: $out"; exit 1; }
echo "ok   find_package build: $out"

# add_subdirectory, into a fresh build of the parent project
cmake -S "$source/tests/install/subdirectory" -B "$tmp/subdirectory-build" -DOVIMAR_SOURCE_DIR="$source" \
  -DCMAKE_BUILD_TYPE=Release > "$tmp/subdirectory-cmake.log" || { cat "$tmp/subdirectory-cmake.log"; exit 1; }
cmake --build "$tmp/subdirectory-build" --parallel 2 > "$tmp/subdirectory-build.log" ||
  { cat "$tmp/subdirectory-build.log"; exit 1; }
out=$("$tmp/subdirectory-build/consumer" "$sample")
[ "$out" = "$expected" ] || { echo "add_subdirectory consumer printed: $out"; exit 1; }
echo "ok   add_subdirectory build: $out"

# the installed host finds its library without help
out=$("$prefix/bin/ovimar" similarity "$sample" "$sample")
[ "$out" = 100 ] || { echo "installed host printed: $out"; exit 1; }
echo "ok   installed host"
