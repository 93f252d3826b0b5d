// The colour-tolerance rule (see tolerance.h): which pixels of two canvases
// are over the threshold, and which of those are anti-aliasing.
//
// Screenshot pairs are mostly equal pixels, so the walk compares 16 (SSE2)
// or 32 (AVX2) bytes at a time and moves on when they are all equal. Where
// they are not, the colour distances of those pixels are computed in double
// lanes: every lane runs the scalar operations in the scalar order (SSE2 and
// AVX without fused multiply-add round each one exactly as a scalar
// operation does), so the vector paths give the scalar results bit for bit.
// Blending an opaque pixel with white leaves it unchanged (with a = 1.0,
// (c - 255) * a and 255 + that are exact), so the lanes blend every pixel of
// a step rather than picking, and skip the blend (its division above all)
// when every pixel of the step is opaque in both images. The anti-aliasing test, for the few pixels over the
// threshold, is scalar.
//
// The AVX2 version is compiled for that target alone and chosen at run
// time, so the library's build flags stay those of the baseline.
#include "tolerance.h"

#include <immintrin.h>
#include <string.h>

namespace {

// The YIQ weights and the distance's weights.
const double kY_r = 0.29889531, kY_g = 0.58662247, kY_b = 0.11448223;
const double kI_r = 0.59597799, kI_g = 0.27417610, kI_b = 0.32180189;
const double kQ_r = 0.21147017, kQ_g = 0.52261711, kQ_b = 0.31114694;
const double kWeight_y = 0.5053, kWeight_i = 0.299, kWeight_q = 0.1957;
// The distance a threshold of 1 allows: just above the largest there is
// (red against cyan, 35214.75 and a bit).
const double kDeltaAtThresholdOne = 35215.0;

inline uint32_t word_at(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// One pixel's channels blended with white by its alpha.
struct colour {
    double r, g, b;
};

inline colour blended(const unsigned char *p) {
    colour c = {(double)p[0], (double)p[1], (double)p[2]};
    if (p[3] < 255) {
        const double a = p[3] / 255.0;
        c.r = 255.0 + (c.r - 255.0) * a;
        c.g = 255.0 + (c.g - 255.0) * a;
        c.b = 255.0 + (c.b - 255.0) * a;
    }
    return c;
}

inline double brightness(colour c) {
    return c.r * kY_r + c.g * kY_g + c.b * kY_b;
}

// The colour distance of two pixels.
inline double colour_delta(const unsigned char *p, const unsigned char *q) {
    if (word_at(p) == word_at(q)) return 0.0;
    const colour c1 = blended(p), c2 = blended(q);
    const double y = brightness(c1) - brightness(c2);
    const double i = (c1.r * kI_r - c1.g * kI_g - c1.b * kI_b) - (c2.r * kI_r - c2.g * kI_g - c2.b * kI_b);
    const double q_ = (c1.r * kQ_r - c1.g * kQ_g + c1.b * kQ_b) - (c2.r * kQ_r - c2.g * kQ_g + c2.b * kQ_b);
    return kWeight_y * y * y + kWeight_i * i * i + kWeight_q * q_ * q_;
}


struct canvas {
    const unsigned char *a, *b;
    int width, height;
};

// The 3x3 box around (x, y), clipped to the canvas.
struct box {
    int x0, y0, x1, y1;
    bool on_border;
};

inline box box_around(int x, int y, int width, int height) {
    box bx;
    bx.x0 = x > 0 ? x - 1 : 0;
    bx.y0 = y > 0 ? y - 1 : 0;
    bx.x1 = x < width - 1 ? x + 1 : width - 1;
    bx.y1 = y < height - 1 ? y + 1 : height - 1;
    bx.on_border = x == bx.x0 || x == bx.x1 || y == bx.y0 || y == bx.y1;
    return bx;
}

inline const unsigned char *pixel(const unsigned char *img, int width, int x, int y) {
    return img + ((size_t)y * (size_t)width + (size_t)x) * 4;
}

// More than two of (x, y)'s neighbours hold its exact bytes, the canvas
// border counting as one.
bool has_many_siblings(const unsigned char *img, int width, int height, int x, int y) {
    const box bx = box_around(x, y, width, height);
    const uint32_t centre = word_at(pixel(img, width, x, y));
    int same = bx.on_border ? 1 : 0;
    for (int nx = bx.x0; nx <= bx.x1; nx++) {
        for (int ny = bx.y0; ny <= bx.y1; ny++) {
            if (nx == x && ny == y) continue;
            if (word_at(pixel(img, width, nx, ny)) == centre) same++;
            if (same > 2) return true;
        }
    }
    return false;
}

// Whether (x, y) of img looks like anti-aliasing, other being the second
// image: few neighbours of its own brightness, both brighter and darker
// neighbours, and the darkest or the brightest of them inside a flat area in
// both images.
bool antialiased(const unsigned char *img, const unsigned char *other, int width, int height, int x, int y) {
    const box bx = box_around(x, y, width, height);
    const uint32_t centre = word_at(pixel(img, width, x, y));
    const double centre_brightness = brightness(blended(pixel(img, width, x, y)));
    int zeroes = bx.on_border ? 1 : 0;
    double darkest = 0.0, brightest = 0.0;  // the extreme brightness differences
    int dark_x = 0, dark_y = 0, bright_x = 0, bright_y = 0;
    for (int nx = bx.x0; nx <= bx.x1; nx++) {
        for (int ny = bx.y0; ny <= bx.y1; ny++) {
            if (nx == x && ny == y) continue;
            // The brightness difference, 0 when the bytes are equal.
            const unsigned char *neighbour = pixel(img, width, nx, ny);
            const double d = word_at(neighbour) == centre ? 0.0 : centre_brightness - brightness(blended(neighbour));
            if (d == 0.0) {
                zeroes++;
                if (zeroes > 2) return false;
            } else if (d < darkest) {
                darkest = d;
                dark_x = nx;
                dark_y = ny;
            } else if (d > brightest) {
                brightest = d;
                bright_x = nx;
                bright_y = ny;
            }
        }
    }
    if (darkest == 0.0 || brightest == 0.0) return false;
    return (has_many_siblings(img, width, height, dark_x, dark_y) &&
            has_many_siblings(other, width, height, dark_x, dark_y)) ||
           (has_many_siblings(img, width, height, bright_x, bright_y) &&
            has_many_siblings(other, width, height, bright_x, bright_y));
}

// Counts and marks one pixel found over the threshold.
inline void over_threshold(const canvas &cv, tolerance_rule rule, int x, int y, tolerance_counts *counts,
                           uint8_t *marks) {
    uint8_t mark = TOL_COUNTED;
    if (rule.ignore_antialiasing && (antialiased(cv.a, cv.b, cv.width, cv.height, x, y) ||
                                     antialiased(cv.b, cv.a, cv.width, cv.height, x, y))) {
        mark = TOL_ANTIALIASED;
        counts->antialiased++;
    } else {
        counts->counted++;
    }
    if (marks != nullptr) marks[(size_t)y * (size_t)cv.width + (size_t)x] = mark;
}

inline double largest_allowed(tolerance_rule rule) {
    return kDeltaAtThresholdOne * rule.threshold * rule.threshold;
}

// Pixels x0 .. x1-1 of row y, one at a time.
inline void classify_span(const canvas &cv, tolerance_rule rule, double max_delta, int y, int x0, int x1,
                          tolerance_counts *counts, uint8_t *marks) {
    const unsigned char *pa = pixel(cv.a, cv.width, x0, y), *pb = pixel(cv.b, cv.width, x0, y);
    for (int x = x0; x < x1; x++, pa += 4, pb += 4) {
        if (word_at(pa) == word_at(pb)) continue;
        if (colour_delta(pa, pb) > max_delta) over_threshold(cv, rule, x, y, counts, marks);
    }
}

// ---- SSE2: two pixels' distances per vector, four pixels per step ----

// Channel `shift` / 8 of the two pixels in int32 lanes 0 and 1, as doubles.
inline __m128d channel_sse2(__m128i px, int shift) {
    return _mm_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(px, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xFF)));
}

struct yiq_sse2 {
    __m128d y, i, q;
};

// With `blend` false the pixels must be opaque (their blend is the identity).
template <bool blend>
inline yiq_sse2 yiq_of_sse2(__m128i px) {
    __m128d r = channel_sse2(px, 0), g = channel_sse2(px, 8), b = channel_sse2(px, 16);
    if (blend) {
        const __m128d white = _mm_set1_pd(255.0);
        const __m128d a = _mm_div_pd(channel_sse2(px, 24), white);
        r = _mm_add_pd(white, _mm_mul_pd(_mm_sub_pd(r, white), a));
        g = _mm_add_pd(white, _mm_mul_pd(_mm_sub_pd(g, white), a));
        b = _mm_add_pd(white, _mm_mul_pd(_mm_sub_pd(b, white), a));
    }
    yiq_sse2 c;
    c.y = _mm_add_pd(_mm_add_pd(_mm_mul_pd(r, _mm_set1_pd(kY_r)), _mm_mul_pd(g, _mm_set1_pd(kY_g))),
                     _mm_mul_pd(b, _mm_set1_pd(kY_b)));
    c.i = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(r, _mm_set1_pd(kI_r)), _mm_mul_pd(g, _mm_set1_pd(kI_g))),
                     _mm_mul_pd(b, _mm_set1_pd(kI_b)));
    c.q = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(r, _mm_set1_pd(kQ_r)), _mm_mul_pd(g, _mm_set1_pd(kQ_g))),
                     _mm_mul_pd(b, _mm_set1_pd(kQ_b)));
    return c;
}

// Bits 0 and 1: whether the distance of the pixel pair in int32 lane 0 (1)
// of x and y exceeds max_delta. Equal pixels give y = i = q = 0 and stay
// under any threshold.
template <bool blend>
inline int over2_sse2(__m128i x, __m128i y, __m128d max_delta) {
    const yiq_sse2 c1 = yiq_of_sse2<blend>(x), c2 = yiq_of_sse2<blend>(y);
    const __m128d dy = _mm_sub_pd(c1.y, c2.y), di = _mm_sub_pd(c1.i, c2.i), dq = _mm_sub_pd(c1.q, c2.q);
    const __m128d delta =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_set1_pd(kWeight_y), dy), dy),
                              _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(kWeight_i), di), di)),
                   _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(kWeight_q), dq), dq));
    return _mm_movemask_pd(_mm_cmpgt_pd(delta, max_delta));
}

// ---- AVX2: four pixels' distances per vector, eight pixels per step ----

__attribute__((target("avx2"))) inline __m256d channel_avx2(__m128i px, int shift) {
    return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(px, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xFF)));
}

struct yiq_avx2 {
    __m256d y, i, q;
};

template <bool blend>
__attribute__((target("avx2"))) inline yiq_avx2 yiq_of_avx2(__m128i px) {
    __m256d r = channel_avx2(px, 0), g = channel_avx2(px, 8), b = channel_avx2(px, 16);
    if (blend) {
        const __m256d white = _mm256_set1_pd(255.0);
        const __m256d a = _mm256_div_pd(channel_avx2(px, 24), white);
        r = _mm256_add_pd(white, _mm256_mul_pd(_mm256_sub_pd(r, white), a));
        g = _mm256_add_pd(white, _mm256_mul_pd(_mm256_sub_pd(g, white), a));
        b = _mm256_add_pd(white, _mm256_mul_pd(_mm256_sub_pd(b, white), a));
    }
    yiq_avx2 c;
    c.y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(kY_r)), _mm256_mul_pd(g, _mm256_set1_pd(kY_g))),
                        _mm256_mul_pd(b, _mm256_set1_pd(kY_b)));
    c.i = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(r, _mm256_set1_pd(kI_r)), _mm256_mul_pd(g, _mm256_set1_pd(kI_g))),
                        _mm256_mul_pd(b, _mm256_set1_pd(kI_b)));
    c.q = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(r, _mm256_set1_pd(kQ_r)), _mm256_mul_pd(g, _mm256_set1_pd(kQ_g))),
                        _mm256_mul_pd(b, _mm256_set1_pd(kQ_b)));
    return c;
}

// Bits 0-3: whether the distance of the pixel pair in int32 lane k of x and
// y exceeds max_delta.
template <bool blend>
__attribute__((target("avx2"))) inline int over4_avx2(__m128i x, __m128i y, __m256d max_delta) {
    const yiq_avx2 c1 = yiq_of_avx2<blend>(x), c2 = yiq_of_avx2<blend>(y);
    const __m256d dy = _mm256_sub_pd(c1.y, c2.y), di = _mm256_sub_pd(c1.i, c2.i), dq = _mm256_sub_pd(c1.q, c2.q);
    const __m256d delta =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(kWeight_y), dy), dy),
                                    _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(kWeight_i), di), di)),
                      _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(kWeight_q), dq), dq));
    return _mm256_movemask_pd(_mm256_cmp_pd(delta, max_delta, _CMP_GT_OQ));
}

// The pixels over the threshold of one step, as bits (pixel k of the step in bit k).
inline void take_over_bits(const canvas &cv, tolerance_rule rule, int y, int x0, unsigned bits,
                           tolerance_counts *counts, uint8_t *marks) {
    while (bits != 0) {
        const int k = __builtin_ctz(bits);
        bits &= bits - 1;
        over_threshold(cv, rule, x0 + k, y, counts, marks);
    }
}

// Clears the marks (the walk writes only those over the threshold) and
// checks the canvas; false when it has no pixels.
inline bool start(int width, int height, uint8_t *marks) {
    if (width <= 0 || height <= 0) return false;
    if (marks != nullptr) memset(marks, TOL_SAME, (size_t)width * (size_t)height);
    return true;
}

}  // namespace

tolerance_counts classify_tolerance_scalar(const unsigned char *a, const unsigned char *b, int width, int height,
                                           tolerance_rule rule, uint8_t *marks) noexcept {
    tolerance_counts counts = {0, 0};
    if (!start(width, height, marks)) return counts;
    const canvas cv = {a, b, width, height};
    const double max_delta = largest_allowed(rule);
    for (int y = 0; y < height; y++) classify_span(cv, rule, max_delta, y, 0, width, &counts, marks);
    return counts;
}

tolerance_counts classify_tolerance_sse2(const unsigned char *a, const unsigned char *b, int width, int height,
                                         tolerance_rule rule, uint8_t *marks) noexcept {
    tolerance_counts counts = {0, 0};
    if (!start(width, height, marks)) return counts;
    const canvas cv = {a, b, width, height};
    const double max_delta = largest_allowed(rule);
    const __m128d max_lanes = _mm_set1_pd(max_delta);
    for (int y = 0; y < height; y++) {
        const unsigned char *ra = pixel(a, width, 0, y), *rb = pixel(b, width, 0, y);
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m128i va = _mm_loadu_si128((const __m128i *)(ra + 4 * (size_t)x));
            const __m128i vb = _mm_loadu_si128((const __m128i *)(rb + 4 * (size_t)x));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(va, vb)) == 0xFFFF) continue;
            const __m128i va_hi = _mm_shuffle_epi32(va, 0xEE), vb_hi = _mm_shuffle_epi32(vb, 0xEE);
            const __m128i alphas = _mm_and_si128(_mm_and_si128(va, vb), _mm_set1_epi32((int)0xFF000000u));
            const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(alphas, _mm_set1_epi32((int)0xFF000000u))) == 0xFFFF;
            const unsigned bits =
                opaque ? (unsigned)over2_sse2<false>(va, vb, max_lanes) |
                             (unsigned)over2_sse2<false>(va_hi, vb_hi, max_lanes) << 2
                       : (unsigned)over2_sse2<true>(va, vb, max_lanes) |
                             (unsigned)over2_sse2<true>(va_hi, vb_hi, max_lanes) << 2;
            take_over_bits(cv, rule, y, x, bits, &counts, marks);
        }
        classify_span(cv, rule, max_delta, y, x, width, &counts, marks);
    }
    return counts;
}

__attribute__((target("avx2"))) tolerance_counts classify_tolerance_avx2(const unsigned char *a, const unsigned char *b,
                                                                         int width, int height, tolerance_rule rule,
                                                                         uint8_t *marks) noexcept {
    tolerance_counts counts = {0, 0};
    if (!start(width, height, marks)) return counts;
    const canvas cv = {a, b, width, height};
    const double max_delta = largest_allowed(rule);
    const __m256d max_lanes = _mm256_set1_pd(max_delta);
    for (int y = 0; y < height; y++) {
        const unsigned char *ra = pixel(a, width, 0, y), *rb = pixel(b, width, 0, y);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i va = _mm256_loadu_si256((const __m256i *)(ra + 4 * (size_t)x));
            const __m256i vb = _mm256_loadu_si256((const __m256i *)(rb + 4 * (size_t)x));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(va, vb)) == -1) continue;
            const __m128i va_lo = _mm256_castsi256_si128(va), vb_lo = _mm256_castsi256_si128(vb);
            const __m128i va_hi = _mm256_extracti128_si256(va, 1), vb_hi = _mm256_extracti128_si256(vb, 1);
            const __m256i opaque_alpha = _mm256_set1_epi32((int)0xFF000000u);
            const __m256i alphas = _mm256_and_si256(_mm256_and_si256(va, vb), opaque_alpha);
            const bool opaque = _mm256_movemask_epi8(_mm256_cmpeq_epi32(alphas, opaque_alpha)) == -1;
            const unsigned bits = opaque ? (unsigned)over4_avx2<false>(va_lo, vb_lo, max_lanes) |
                                               (unsigned)over4_avx2<false>(va_hi, vb_hi, max_lanes) << 4
                                         : (unsigned)over4_avx2<true>(va_lo, vb_lo, max_lanes) |
                                               (unsigned)over4_avx2<true>(va_hi, vb_hi, max_lanes) << 4;
            take_over_bits(cv, rule, y, x, bits, &counts, marks);
        }
        classify_span(cv, rule, max_delta, y, x, width, &counts, marks);
    }
    return counts;
}

bool tolerance_avx2_available() noexcept {
    return __builtin_cpu_supports("avx2");
}

tolerance_counts classify_tolerance(const unsigned char *a, const unsigned char *b, int width, int height,
                                    tolerance_rule rule, uint8_t *marks) noexcept {
    if (tolerance_avx2_available()) return classify_tolerance_avx2(a, b, width, height, rule, marks);
    return classify_tolerance_sse2(a, b, width, height, rule, marks);
}
