// Shared by the fuzz targets: scratch files and the size filter.
#ifndef OVIMAR_FUZZ_COMMON_H
#define OVIMAR_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// A scratch folder of this process, made on first use.
std::string fuzz_path(const char *name);

// A path with the given name in the scratch folder that is a symbolic link
// to /dev/null, made on first use: the library writes a difference image
// through it in place, which leaves out the temporary file and the rename
// (they do not depend on the input, and they cost more than the encoding
// of a small image).
std::string fuzz_null_output(const char *name);

// Writes bytes to a file; false when it cannot.
bool fuzz_write(const std::string &path, const uint8_t *data, size_t size);

// The library sets no size limit and stb accepts up to 2^24 per axis, so a
// header of a few bytes can ask for gigabytes and minutes. Inputs whose
// header (as stb's info call reads it) declares more than kFuzzMaxPixels
// (half a megapixel) are skipped: they find memory limits, not faults, and
// such a canvas already takes tens of milliseconds to decode under the
// sanitizers and the fuzzer's instrumentation. So are PNG files with a chunk
// that declares more than 16 MiB: stb's reader (and the reference's zeroing
// allocator) grow a buffer to that size before they find the data missing,
// which is slow and no different from a shorter overrun. The cap is the
// harness's; the library has none.
const long long kFuzzMaxPixels = 1 << 19;
bool fuzz_too_large(const uint8_t *data, size_t size);

// (It also skips PNG files with a chunk that declares more than 16 MiB:
// stb grows a buffer to the declared size, which the library's zeroing
// allocator then touches, before it finds the data missing.)

// Whether the header declares at most 32 x 32 pixels, or cannot be read.
bool fuzz_small_canvas(const uint8_t *data, size_t size);

#endif
