// Pixel metrics: two images compared pixel by pixel on the first image's
// canvas, and ovimar_similarity, the simplest front end.
#include <stdlib.h>

#include "internal.h"
#include "match_rule.h"

struct pixel_walk {
    uint64_t different_pixels;
    uint64_t difference_total;  // sum of all channel differences; 0 iff the bytes are equal
    double sum;                 // sum over pixels of (dR + dG + dB + dA) / 1020.0, in pixel order
};

// (dR + dG + dB + dA) / 1020.0 for each of the 1021 possible channel
// totals. Compile-time division rounds exactly as the run-time one, so a
// lookup gives the very same double as dividing.
struct term_table {
    double of_total[1021];
    constexpr term_table() : of_total() {
        for (int t = 0; t <= 1020; t++) of_total[t] = t / 1020.0;
    }
};
static constexpr term_table kTerms;

// One pixel pair: the channel total, and whether the pixels differ.
static inline uint32_t measure_pixel(const unsigned char *a, const unsigned char *b, unsigned *differing) {
    uint32_t total = 0;
    for (int c = 0; c < 4; c++) total += (uint32_t)(a[c] > b[c] ? a[c] - b[c] : b[c] - a[c]);
    *differing += largest_channel_difference(a, b) > kMatchTolerance;
    return total;
}

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Channel totals of `count` pixel pairs into `totals`; counts differing
// pixels into *differing and returns the sum of the totals.
static uint32_t measure_block(const unsigned char *a, const unsigned char *b, unsigned count,
                              uint32_t *totals, unsigned *differing) {
    unsigned k = 0;
    uint32_t block_total = 0;
#ifdef __SSE2__
    // measure_pixel for four pixels at once (SSE2 is part of x86-64).
    const __m128i zero = _mm_setzero_si128();
    const __m128i tolerance = _mm_set1_epi8((char)kMatchTolerance);
    const __m128i even_bytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i low_half = _mm_set1_epi32(0xFFFF);
    __m128i sums = zero, matching = zero;
    for (; k + 4 <= count; k += 4) {
        const __m128i va = _mm_loadu_si128((const __m128i *)(a + 4 * k));
        const __m128i vb = _mm_loadu_si128((const __m128i *)(b + 4 * k));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        // A pixel matches when no channel difference exceeds the tolerance.
        // (All ones in a lane is -1: subtracting counts the matching pixels.)
        matching = _mm_sub_epi32(matching, _mm_cmpeq_epi32(_mm_subs_epu8(d, tolerance), zero));
        // dR + dG + dB + dA per pixel: pairs of bytes, then the two halves.
        const __m128i pairs = _mm_add_epi32(_mm_and_si128(d, even_bytes), _mm_and_si128(_mm_srli_epi32(d, 8), even_bytes));
        const __m128i t = _mm_add_epi32(_mm_and_si128(pairs, low_half), _mm_srli_epi32(pairs, 16));
        _mm_storeu_si128((__m128i *)(totals + k), t);
        sums = _mm_add_epi32(sums, t);
    }
    uint32_t lanes[4], matched[4];
    _mm_storeu_si128((__m128i *)lanes, sums);
    _mm_storeu_si128((__m128i *)matched, matching);
    block_total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    *differing += k - (matched[0] + matched[1] + matched[2] + matched[3]);
#endif
    for (; k < count; k++) {
        totals[k] = measure_pixel(a + 4 * k, b + 4 * k, differing);
        block_total += totals[k];
    }
    return block_total;
}

// One pass over n pixel pairs, a block at a time. The double sum is added
// in pixel order. Adding a zero term to the non-negative sum leaves it
// unchanged, so a block of equal pixels is skipped whole, and within a
// block zero terms are added rather than branched around (which pixels are
// equal follows no pattern a branch predictor could learn).
static pixel_walk walk_pixels(const unsigned char *a, const unsigned char *b, uint64_t n) {
    const unsigned kBlock = 1024;
    pixel_walk walk = {0, 0, 0.0};
    uint32_t totals[kBlock];
    for (uint64_t start = 0; start < n; start += kBlock) {
        const unsigned count = (unsigned)(n - start < kBlock ? n - start : kBlock);
        unsigned differing = 0;
        const uint32_t block_total = measure_block(a + start * 4, b + start * 4, count, totals, &differing);
        walk.different_pixels += differing;
        walk.difference_total += block_total;
        if (block_total == 0) continue;
        for (unsigned k = 0; k < count; k++) walk.sum += kTerms.of_total[totals[k]];
    }
    return walk;
}

int compute_metrics(const char *path_a, const char *path_b, image_metrics *metrics) noexcept {
    // The exported calls always pass a record; the check keeps the
    // documented contract for the tests that call this directly.
    if (metrics == nullptr) {
        set_error("Null image path or metrics pointer");
        return 0;
    }
    canvas_pair pair;
    if (!load_canvas_pair(path_a, path_b, &pair)) return 0;
    *metrics = metrics_of_canvas(pair);
    release_canvas_pair(&pair);
    return 1;
}

image_metrics metrics_of_canvas(const canvas_pair &pair) noexcept {
    image_metrics metrics;
    const uint64_t n = (uint64_t)pair.width * (uint64_t)pair.height;
    const pixel_walk walk = pair.same_file ? pixel_walk{0, 0, 0.0} : walk_pixels(pair.a, pair.r, n);
    if (!pair.resized && walk.difference_total == 0) {
        // Every channel difference is zero: the decoded bytes are equal.
        metrics.identical = 1;
        metrics.similarity = 100.0f;
        metrics.different_pixels = 0;
    } else {
        float similarity = (float)((1.0 - walk.sum / (double)n) * 100.0);
        if (similarity < 0.0f) similarity = 0.0f;
        metrics.identical = 0;
        metrics.similarity = similarity;
        metrics.different_pixels = walk.different_pixels;
    }
    metrics.total_pixels = n;
    return metrics;
}

OVIMAR_EXPORT float ovimar_similarity(const char *path_a, const char *path_b) noexcept {
    image_metrics metrics;
    if (!compute_metrics(path_a, path_b, &metrics)) return -1.0f;
    return metrics.similarity;
}
