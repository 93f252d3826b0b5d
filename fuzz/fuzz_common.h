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
// header of a few bytes can ask for gigabytes and minutes. Such inputs are
// skipped: they find memory limits, not faults.
bool fuzz_too_large(const uint8_t *data, size_t size);

#endif
