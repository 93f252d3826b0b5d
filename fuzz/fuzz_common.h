// Shared by the fuzz targets: scratch files and the size filter.
#ifndef OVIMAR_FUZZ_COMMON_H
#define OVIMAR_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// A scratch folder of this process, made on first use.
std::string fuzz_path(const char *name);

// Writes bytes to a file; false when it cannot.
bool fuzz_write(const std::string &path, const uint8_t *data, size_t size);

// The library sets no size limit and stb accepts up to 2^24 per axis, so a
// header of a few bytes can ask for gigabytes and minutes. Inputs whose
// header (as stb's info call reads it) declares more than kFuzzMaxPixels
// are skipped: they find memory limits, not faults, and a megapixel
// already takes milliseconds under the sanitizers. The cap is the
// harness's; the library has none.
const long long kFuzzMaxPixels = 1 << 20;
bool fuzz_too_large(const uint8_t *data, size_t size);

// Whether the header declares at most 256 x 256 pixels, or cannot be read.
bool fuzz_small_canvas(const uint8_t *data, size_t size);

#endif
