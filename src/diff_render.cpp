// The difference image's pixels (see diff_render.h), several at a time.
//
// The grey level is computed exactly as the rule states it, only in vector
// lanes: each 8-bit channel converted to double (exact), multiplied by its
// weight (one rounding, as a scalar multiply), the three products added
// left to right (one rounding each), truncated; then the same for
// trunc(l) * 0.4 + 130.0. Double lanes of SSE2 and AVX without fused
// multiply-add round every operation as the scalar code does, so every lane
// gives the scalar result bit for bit. The match rule is a saturating byte
// difference in both directions, then "some byte above 2" per pixel.
//
// SSE2 is part of every x86-64 processor; the AVX2 version (twice as many
// lanes) is compiled for that target alone and chosen at run time, so the
// library's build flags stay those of the baseline.
#include "diff_render.h"

#include <immintrin.h>
#include <string.h>

#include "match_rule.h"

namespace {

// Red 255, green 0, blue 0, alpha 255, as one little-endian RGBA word.
const int kRed = (int)0xFF0000FFu;

// A pixel is one 32-bit lane: red in bits 0-7, green 8-15, blue 16-23,
// alpha 24-31. All ones where the two pixels differ.
inline __m128i differs_sse2(__m128i x, __m128i y) {
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    const __m128i above = _mm_subs_epu8(diff, _mm_set1_epi8((char)kMatchTolerance));
    return _mm_xor_si128(_mm_cmpeq_epi32(above, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

// The luma of two pixels (their channels as int32 lanes 0 and 1), truncated.
inline __m128i luma_sse2(__m128i red, __m128i green, __m128i blue) {
    const __m128d l = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(red), _mm_set1_pd(0.299)),
                                            _mm_mul_pd(_mm_cvtepi32_pd(green), _mm_set1_pd(0.587))),
                                 _mm_mul_pd(_mm_cvtepi32_pd(blue), _mm_set1_pd(0.114)));
    return _mm_cvttpd_epi32(l);
}

// trunc(l * 0.4 + 130.0) of two int32 lanes.
inline __m128i level_sse2(__m128i l) {
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(l), _mm_set1_pd(0.4)), _mm_set1_pd(130.0)));
}

// Four pixels at once (SSE2 has no 32-bit minimum: the cap is a select).
inline __m128i render4_sse2(__m128i x, __m128i y) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i red = _mm_and_si128(x, byte);
    const __m128i green = _mm_and_si128(_mm_srli_epi32(x, 8), byte);
    const __m128i blue = _mm_and_si128(_mm_srli_epi32(x, 16), byte);
    const __m128i l_lo = luma_sse2(red, green, blue);
    const __m128i l_hi = luma_sse2(_mm_shuffle_epi32(red, 0xEE), _mm_shuffle_epi32(green, 0xEE),
                                   _mm_shuffle_epi32(blue, 0xEE));
    const __m128i l = _mm_unpacklo_epi64(l_lo, l_hi);
    __m128i g = _mm_unpacklo_epi64(level_sse2(l), level_sse2(_mm_shuffle_epi32(l, 0xEE)));
    const __m128i over = _mm_cmpgt_epi32(g, byte);  // the cap at 255
    g = _mm_or_si128(_mm_andnot_si128(over, g), _mm_and_si128(over, byte));
    const __m128i grey = _mm_or_si128(_mm_or_si128(g, _mm_slli_epi32(g, 8)),
                                      _mm_or_si128(_mm_slli_epi32(g, 16), _mm_set1_epi32((int)0xFF000000u)));
    const __m128i differs = differs_sse2(x, y);
    return _mm_or_si128(_mm_andnot_si128(differs, grey), _mm_and_si128(differs, _mm_set1_epi32(kRed)));
}

// The luma of four pixels (lanes 0-3 of the channels for half 0, 4-7 for half 1), truncated.
__attribute__((target("avx2"))) inline __m128i luma_avx2(__m256i red, __m256i green, __m256i blue, int half) {
    const __m128i r = half ? _mm256_extracti128_si256(red, 1) : _mm256_castsi256_si128(red);
    const __m128i g = half ? _mm256_extracti128_si256(green, 1) : _mm256_castsi256_si128(green);
    const __m128i b = half ? _mm256_extracti128_si256(blue, 1) : _mm256_castsi256_si128(blue);
    const __m256d l = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(r), _mm256_set1_pd(0.299)),
                                                  _mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(0.587))),
                                    _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(0.114)));
    return _mm256_cvttpd_epi32(l);
}

// trunc(l * 0.4 + 130.0) of four int32 lanes.
__attribute__((target("avx2"))) inline __m128i level_avx2(__m128i l) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(l), _mm256_set1_pd(0.4)),
                                             _mm256_set1_pd(130.0)));
}

// Eight pixels at once; the cap at 255 is a lane minimum.
__attribute__((target("avx2"))) inline __m256i render8_avx2(__m256i x, __m256i y) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i red = _mm256_and_si256(x, byte);
    const __m256i green = _mm256_and_si256(_mm256_srli_epi32(x, 8), byte);
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi32(x, 16), byte);
    const __m128i l_lo = luma_avx2(red, green, blue, 0);
    const __m128i l_hi = luma_avx2(red, green, blue, 1);
    const __m256i g = _mm256_min_epi32(
        _mm256_inserti128_si256(_mm256_castsi128_si256(level_avx2(l_lo)), level_avx2(l_hi), 1), byte);
    const __m256i grey = _mm256_or_si256(_mm256_or_si256(g, _mm256_slli_epi32(g, 8)),
                                         _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_set1_epi32((int)0xFF000000u)));
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
    const __m256i above = _mm256_subs_epu8(diff, _mm256_set1_epi8((char)kMatchTolerance));
    const __m256i matches = _mm256_cmpeq_epi32(above, _mm256_setzero_si256());
    return _mm256_blendv_epi8(_mm256_set1_epi32(kRed), grey, matches);
}

}  // namespace

// The last pixels, fewer than a vector holds, go through the same vector
// code from a zero-padded copy.
void render_diff_sse2(unsigned char *a, const unsigned char *r, uint64_t n) noexcept {
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(a + 4 * i));
        const __m128i y = _mm_loadu_si128((const __m128i *)(r + 4 * i));
        _mm_storeu_si128((__m128i *)(a + 4 * i), render4_sse2(x, y));
    }
    if (i < n) {
        unsigned char x[16] = {0}, y[16] = {0};
        memcpy(x, a + 4 * i, 4 * (n - i));
        memcpy(y, r + 4 * i, 4 * (n - i));
        _mm_storeu_si128((__m128i *)x, render4_sse2(_mm_loadu_si128((const __m128i *)x), _mm_loadu_si128((const __m128i *)y)));
        memcpy(a + 4 * i, x, 4 * (n - i));
    }
}

__attribute__((target("avx2"))) void render_diff_avx2(unsigned char *a, const unsigned char *r, uint64_t n) noexcept {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(a + 4 * i));
        const __m256i y = _mm256_loadu_si256((const __m256i *)(r + 4 * i));
        _mm256_storeu_si256((__m256i *)(a + 4 * i), render8_avx2(x, y));
    }
    if (i < n) {
        unsigned char x[32] = {0}, y[32] = {0};
        memcpy(x, a + 4 * i, 4 * (n - i));
        memcpy(y, r + 4 * i, 4 * (n - i));
        _mm256_storeu_si256((__m256i *)x, render8_avx2(_mm256_loadu_si256((const __m256i *)x), _mm256_loadu_si256((const __m256i *)y)));
        memcpy(a + 4 * i, x, 4 * (n - i));
    }
}

bool render_diff_avx2_available() noexcept {
    return __builtin_cpu_supports("avx2");
}

void render_diff(unsigned char *a, const unsigned char *r, uint64_t n) noexcept {
    if (render_diff_avx2_available()) {
        render_diff_avx2(a, r, n);
    } else {
        render_diff_sse2(a, r, n);
    }
}
