// The difference image's PNG writer. Its output is, byte for byte, what
// stb_image_write 1.16 writes for a packed 4-channel image at its defaults
// (compression level 8, each row's filter chosen by the smallest sum of
// absolute filtered bytes): the same filter bytes, the same deflate stream,
// the same container. Users compare these files across runs and versions,
// so only the speed may differ.
#ifndef OVIMAR_PNG_WRITE_H
#define OVIMAR_PNG_WRITE_H

#include <stdint.h>

#include "stb_glue.h"

// Encodes a w x h RGBA image (rows packed, stride w * 4) and hands the PNG to
// the sink in order, in one or more pieces. Returns 1, or 0 when w or h is
// not positive or memory runs out (the sink is then never called).
int png_encode_rgba(encoded_bytes_fn *sink, void *context, int w, int h, const unsigned char *rgba) noexcept;

// Limits that only images of gigabytes reach, where stb's own int arithmetic
// would overflow and the writer takes its own, still valid, course:
//  - idat_limit: the largest IDAT chunk payload (a PNG chunk holds at most
//    2^31 - 1 bytes); longer streams are split over several IDAT chunks.
//  - renumber_interval: the match finder keeps 32-bit positions and
//    renumbers them once this many bytes have passed since the last time.
// The tests lower both to reach those paths on small images.
struct png_write_limits {
    uint64_t idat_limit;
    uint64_t renumber_interval;
};
extern const png_write_limits kPngWriteLimits;

int png_encode_rgba_limited(const png_write_limits *limits, encoded_bytes_fn *sink, void *context,
                            int w, int h, const unsigned char *rgba) noexcept;

// The zlib stream alone, as stb's stbi_zlib_compress writes it at level 8,
// for any bytes: a malloc'd buffer of *out_len bytes, or NULL when memory
// runs out. The tests reach the compressor's corner cases through it.
unsigned char *png_zlib_compress(const png_write_limits *limits, const unsigned char *data, uint64_t n,
                                 uint64_t *out_len) noexcept;

#endif
