// The library's own decoder for the common PNG layouts: 8-bit grey, grey
// with alpha, RGB and RGBA, not interlaced, without palette or tRNS. It
// reads the chunks as stb_image does and gives stb's pixels, but inflates
// into one buffer and unfilters with SIMD straight into the RGBA result.
// Every other file, and every file with anything unusual about it (chunk
// order or lengths, a bad filter byte, too little data, a stream that does
// not inflate), is left to stb, whose own path then gives the result or the
// failure and its reason.
#ifndef OVIMAR_PNG_DECODE_H
#define OVIMAR_PNG_DECODE_H

#include <stddef.h>

// Packed 8-bit RGBA (released with large_free) with *width and *height set,
// and *channels_in_file the file's own channel count (1 to 4); or NULL when
// the file is not one this path decodes. NULL sets no failure reason: the
// caller decodes the bytes through stb instead.
unsigned char *png_fast_decode(const unsigned char *bytes, size_t size, int *width, int *height,
                               int *channels_in_file) noexcept;

// ---- seam of the tests and benchmarks ----

// The instruction sets the unfilter passes use: the best the processor has
// (the default), or a lower one, so that every variant can be checked. A
// level the processor lacks falls back to the best it has.
enum png_simd_level { PNG_SIMD_BEST, PNG_SIMD_SSE2, PNG_SIMD_SSSE3, PNG_SIMD_AVX2 };
void png_fast_set_simd(png_simd_level level) noexcept;
// The level the next decode will use (never PNG_SIMD_BEST).
png_simd_level png_fast_simd() noexcept;

// png_fast_decode's chunk walk and inflate alone, for the benchmark's
// split of the time: the inflated size, or 0 where png_fast_decode would
// leave the file to stb before unfiltering.
size_t png_fast_inflate_only(const unsigned char *bytes, size_t size) noexcept;

#endif
