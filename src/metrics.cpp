// Pixel metrics: two images compared pixel by pixel on the first image's
// canvas, and ovimar_similarity, the simplest front end.
#include <stdlib.h>

#include "internal.h"
#include "stb_glue.h"

// Two pixels match when their largest absolute channel difference is at
// most this; they differ from 3 up.
static const int kMatchTolerance = 2;

static inline int abs_diff(unsigned char x, unsigned char y) {
    return x > y ? x - y : y - x;
}

struct pixel_walk {
    uint64_t different_pixels;
    uint64_t difference_total;  // sum of all channel differences; 0 iff the bytes are equal
    double sum;                 // sum over pixels of (dR + dG + dB + dA) / 1020.0, in pixel order
};

// One pass over n pixel pairs. The per-pixel work is done a block at a
// time in a loop without branches, so the compiler can vectorise it; the
// double sum is then added in pixel order, skipping zero terms (adding 0.0
// to a non-negative sum leaves it unchanged, so the result is the same as
// adding every term).
static pixel_walk walk_pixels(const unsigned char *a, const unsigned char *b, uint64_t n) {
    const unsigned kBlock = 1024;
    pixel_walk walk = {0, 0, 0.0};
    uint16_t channel_sum[kBlock];
    for (uint64_t start = 0; start < n; start += kBlock) {
        const unsigned count = (unsigned)(n - start < kBlock ? n - start : kBlock);
        const unsigned char *pa = a + start * 4;
        const unsigned char *pb = b + start * 4;
        unsigned differing = 0;
        unsigned block_total = 0;
        for (unsigned k = 0; k < count; k++) {
            const int dr = abs_diff(pa[4 * k + 0], pb[4 * k + 0]);
            const int dg = abs_diff(pa[4 * k + 1], pb[4 * k + 1]);
            const int db = abs_diff(pa[4 * k + 2], pb[4 * k + 2]);
            const int da = abs_diff(pa[4 * k + 3], pb[4 * k + 3]);
            int largest = dr > dg ? dr : dg;
            largest = largest > db ? largest : db;
            largest = largest > da ? largest : da;
            differing += largest > kMatchTolerance;
            channel_sum[k] = (uint16_t)(dr + dg + db + da);
            block_total += channel_sum[k];
        }
        walk.different_pixels += differing;
        walk.difference_total += block_total;
        if (block_total != 0) {
            for (unsigned k = 0; k < count; k++) {
                if (channel_sum[k] != 0) walk.sum += channel_sum[k] / 1020.0;
            }
        }
    }
    return walk;
}

int compute_metrics(const char *path_a, const char *path_b, image_metrics *metrics,
                    unsigned char **rgba_a_out, unsigned char **rgba_b_out,
                    int *width_out, int *height_out) noexcept {
    if (path_a == nullptr || path_b == nullptr || metrics == nullptr) {
        set_error("Null image path or metrics pointer");
        return 0;
    }
    clear_error();

    int w = 0, h = 0;
    unsigned char *a = load_rgba(path_a, &w, &h);
    if (a == nullptr) return 0;
    int wb = 0, hb = 0;
    unsigned char *b = load_rgba(path_b, &wb, &hb);
    if (b == nullptr) {
        free(a);
        return 0;
    }

    const uint64_t n = (uint64_t)w * (uint64_t)h;
    const bool resized = wb != w || hb != h;
    unsigned char *r = b;  // the second image on the canvas
    if (resized) {
        r = (unsigned char *)malloc(n * 4);
        if (r == nullptr) {
            set_error("Memory allocation failed for resized comparison buffer");
            free(a);
            free(b);
            return 0;
        }
        if (!stb_resize_rgba(b, wb, hb, r, w, h)) {
            set_error("Failed to resize secondary image to match primary canvas");
            free(r);
            free(a);
            free(b);
            return 0;
        }
        free(b);
        b = nullptr;
    }

    const pixel_walk walk = walk_pixels(a, r, n);
    if (!resized && walk.difference_total == 0) {
        // Every channel difference is zero: the decoded bytes are equal.
        metrics->identical = 1;
        metrics->similarity = 100.0f;
        metrics->different_pixels = 0;
    } else {
        float similarity = (float)((1.0 - walk.sum / (double)n) * 100.0);
        if (similarity < 0.0f) similarity = 0.0f;
        metrics->identical = 0;
        metrics->similarity = similarity;
        metrics->different_pixels = walk.different_pixels;
    }
    metrics->total_pixels = n;

    if (rgba_a_out && rgba_b_out && width_out && height_out) {
        *rgba_a_out = a;
        *rgba_b_out = r;
        *width_out = w;
        *height_out = h;
    } else {
        free(a);
        free(r);
    }
    return 1;
}

OVIMAR_EXPORT float ovimar_similarity(const char *path_a, const char *path_b) noexcept {
    image_metrics metrics;
    if (!compute_metrics(path_a, path_b, &metrics, nullptr, nullptr, nullptr, nullptr)) return -1.0f;
    return metrics.similarity;
}
