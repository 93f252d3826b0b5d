// The library's decoder for the common JPEG files: Huffman-coded, 8-bit,
// one component (grey) or three (YCbCr, or RGB where stb reads the file as
// RGB), baseline in one interleaved scan or progressive, any sampling
// factors stb accepts, with or without restart intervals. It follows
// stb_image's arithmetic bit for bit (its Huffman decoding, including what
// it does at markers and at the end of the data, its dequantisation, its
// SSE2 IDCT, its upsampling filters and its fixed-point colour
// conversion), so its pixels are stb's, but it reads the entropy data
// through a 64-bit window and makes the output a band of rows at a time
// straight into the RGBA result (baseline: straight from the entropy data,
// a row of MCUs at a time). Every other file, and every file with anything
// unusual about it (see jpeg_decode.cpp), is left to stb, whose own path
// then gives the result or the failure and its reason.
#ifndef OVIMAR_JPEG_DECODE_H
#define OVIMAR_JPEG_DECODE_H

#include <stddef.h>

// Packed 8-bit RGBA (released with large_free) with *width and *height set,
// and *channels_in_file what stb reports for the file (1 or 3); or NULL
// when the file is not one this path decodes. NULL sets no failure reason:
// the caller decodes the bytes through stb instead.
unsigned char *jpeg_fast_decode(const unsigned char *bytes, size_t size, int *width, int *height,
                                int *channels_in_file) noexcept;

// ---- seam of the tests and benchmarks ----

// The instruction sets the IDCT and the colour conversion use: the best the
// processor has (the default), or SSE2 alone, so that both variants can be
// checked. A level the processor lacks falls back to the best it has.
enum jpeg_simd_level { JPEG_SIMD_BEST, JPEG_SIMD_SSE2, JPEG_SIMD_AVX2 };
void jpeg_fast_set_simd(jpeg_simd_level level) noexcept;
// The level the next decode will use (never JPEG_SIMD_BEST).
jpeg_simd_level jpeg_fast_simd() noexcept;

// stb's YCbCr-to-RGBA conversion of one row as this path computes it at the
// current level, for the exhaustive test of its arithmetic.
void jpeg_fast_ycbcr_row(unsigned char *out, const unsigned char *y, const unsigned char *cb,
                         const unsigned char *cr, int count) noexcept;

// The IDCT of one block (dequantised coefficients, row-major) to 8x8 bytes
// at the current level (AVX2: the block and a copy of it, one per lane),
// and the bytes this path writes for a block without AC coefficients, for
// the tests of the two against each other.
void jpeg_fast_idct(const short *coeff, unsigned char *out) noexcept;
unsigned char jpeg_fast_dc_only_pixel(short dc) noexcept;

#endif
