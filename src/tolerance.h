// The colour-tolerance rule: a pixel counts as changed when the perceptual
// distance between its two colours in YIQ space exceeds a threshold, and,
// optionally, a changed pixel that looks like anti-aliasing is set aside.
// The rule, its constants and its outcomes are pixelmatch 5.3's (Mapbox,
// ISC licence), whose counts tests/pixelmatch/tolerance.test.js checks this
// unit against; pixelmatch takes the colour distance from Kotsarenko and
// Ramos (2010) and the anti-aliasing test from Vysniauskas (2009).
//
// All arithmetic is double precision, each operation rounded on its own, in
// the order written, without fused multiply-add:
//  - A pixel (r, g, b, alpha) with alpha < 255 is blended with white: with
//    a = alpha / 255 each of r, g, b becomes 255 + (c - 255) * a.
//  - Y = r*0.29889531 + g*0.58662247 + b*0.11448223,
//    I = r*0.59597799 - g*0.27417610 - b*0.32180189,
//    Q = r*0.21147017 - g*0.52261711 + b*0.31114694.
//  - delta = 0.5053*y*y + 0.299*i*i + 0.1957*q*q of the differences y, i, q
//    (0 when the two pixels' four bytes are equal).
//  - A pixel is over the threshold T when delta > 35215 * T * T.
//  - A pixel over the threshold is anti-aliased when it is so in either
//    image, with the other image as the second one: among its neighbours (the
//    3x3 box clipped to the canvas) at most two, counting the canvas border as
//    one, have its brightness Y; some are brighter and some darker; and the
//    darkest or the brightest of them has more than two neighbours with its
//    exact bytes (the border counting as one) in both images.
#ifndef OVIMAR_TOLERANCE_H
#define OVIMAR_TOLERANCE_H

#include <stdint.h>

enum tolerance_mark : uint8_t { TOL_SAME = 0, TOL_COUNTED = 1, TOL_ANTIALIASED = 2 };

struct tolerance_rule {
    double threshold;          // 0..1
    bool ignore_antialiasing;  // pixels over the threshold that are anti-aliasing are not counted
};

struct tolerance_counts {
    uint64_t counted;      // pixels over the threshold that count
    uint64_t antialiased;  // pixels over the threshold ignored as anti-aliasing (0 unless ignore_antialiasing)
};

// a, b: two packed RGBA canvases of width x height (row stride width*4), a the expected image.
// marks: width*height bytes receiving one tolerance_mark per pixel, or nullptr when only counts are wanted.
// A canvas without pixels (width or height 0 or less) gives zero counts and writes no mark.
// Picks the widest of the implementations below that the processor runs.
tolerance_counts classify_tolerance(const unsigned char *a, const unsigned char *b, int width, int height,
                                    tolerance_rule rule, uint8_t *marks) noexcept;

// The implementations, for the tests and benchmarks: one pixel at a time,
// SSE2 (every x86-64 processor) and AVX2 (only where
// tolerance_avx2_available() says so). All three give the same counts and marks.
tolerance_counts classify_tolerance_scalar(const unsigned char *a, const unsigned char *b, int width, int height,
                                           tolerance_rule rule, uint8_t *marks) noexcept;
tolerance_counts classify_tolerance_sse2(const unsigned char *a, const unsigned char *b, int width, int height,
                                         tolerance_rule rule, uint8_t *marks) noexcept;
tolerance_counts classify_tolerance_avx2(const unsigned char *a, const unsigned char *b, int width, int height,
                                         tolerance_rule rule, uint8_t *marks) noexcept;
bool tolerance_avx2_available() noexcept;

#endif
