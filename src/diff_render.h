// The difference image's pixels, rendered over the first image: a pixel
// that differs from the second image's by the match rule (match_rule.h)
// becomes opaque red (255, 0, 0, 255); a matching one becomes opaque grey
// g = min(trunc(trunc(l) * 0.4 + 130.0), 255) with the luma
// l = 0.299 R + 0.587 G + 0.114 B, all in double precision, each product and
// each sum rounded on its own, left to right. That is 130 for black up to
// 232 for white; alpha takes no part in it.
#ifndef OVIMAR_DIFF_RENDER_H
#define OVIMAR_DIFF_RENDER_H

#include <stdint.h>

// Renders n pixels of a (RGBA) against those of r, in place. Picks the
// widest of the implementations below that the processor runs.
void render_diff(unsigned char *a, const unsigned char *r, uint64_t n) noexcept;

// The implementations, for the tests: SSE2 (every x86-64 processor) and
// AVX2 (only where render_diff_avx2_available() says so). Both give the same bytes.
void render_diff_sse2(unsigned char *a, const unsigned char *r, uint64_t n) noexcept;
void render_diff_avx2(unsigned char *a, const unsigned char *r, uint64_t n) noexcept;
bool render_diff_avx2_available() noexcept;

#endif
