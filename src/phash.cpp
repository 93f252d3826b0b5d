// Perceptual hash: a 32x32 grey thumbnail, the 8x8 lowest frequencies of
// its DCT-II, one bit per coefficient above the mean of the 63 non-DC ones;
// the similarity of two images is the share of equal bits.
//
// Hosts store and compare these hashes, so every step below is rounded
// exactly as written: single precision for the thumbnail, double for the
// transform, each product and sum on its own (the library is built with
// -ffp-contract=off), sums in the order written.
#include <math.h>
#include <stdlib.h>

#include "internal.h"
#include "large_alloc.h"

static const double kPi = 3.141592653589793;

// Grey value of the pixel at p in single precision, left to right; the
// alpha byte is never read.
static inline float grey(const unsigned char *p) {
    return (float)p[0] * 0.299f + (float)p[1] * 0.587f + (float)p[2] * 0.114f;
}

void phash_thumbnail(const unsigned char *rgba, int w, int h, double thumb[32][32]) noexcept {
    // One bilinear sample per cell, at (j * W / 32, i * H / 32) with no
    // half-pixel offset; only the four taps of each sample count.
    for (int i = 0; i < 32; i++) {
        const float sy = (float)i * (float)h * 0.03125f;
        const int y0 = (int)sy;
        const int y1 = y0 + 1 < h ? y0 + 1 : y0;
        const float fy = sy - (float)y0;
        const unsigned char *row0 = rgba + (size_t)y0 * (size_t)w * 4;
        const unsigned char *row1 = rgba + (size_t)y1 * (size_t)w * 4;
        for (int j = 0; j < 32; j++) {
            const float sx = (float)j * (float)w * 0.03125f;
            const int x0 = (int)sx;
            const int x1 = x0 + 1 < w ? x0 + 1 : x0;
            const float fx = sx - (float)x0;
            const float top = grey(row0 + 4 * x0) * (1.0f - fx) + grey(row0 + 4 * x1) * fx;
            const float bottom = grey(row1 + 4 * x0) * (1.0f - fx) + grey(row1 + 4 * x1) * fx;
            thumb[i][j] = (double)(top * (1.0f - fy) + bottom * fy);
        }
    }
}

uint64_t phash_of_thumbnail(const double thumb[32][32]) noexcept {
    // cosines[f][n] = cos((2n + 1) * f * pi / 64), with the argument
    // evaluated as ((2n + 1) * f) * pi * 0.015625 wherever it is used; the
    // same values serve rows and columns.
    double cosines[8][32];
    for (int f = 0; f < 8; f++) {
        for (int n = 0; n < 32; n++) cosines[f][n] = cos((double)((2 * n + 1) * f) * kPi * 0.015625);
    }

    // coefficient[8u + v]: u is the horizontal frequency (columns x), v the
    // vertical one (rows y).
    double coefficient[64];
    for (int u = 0; u < 8; u++) {
        for (int v = 0; v < 8; v++) {
            double sum = 0.0;
            for (int y = 0; y < 32; y++) {
                const double cos_y = cosines[v][y];
                for (int x = 0; x < 32; x++) sum = (cosines[u][x] * thumb[y][x]) * cos_y + sum;
            }
            // 0.25 * f(u) * f(v), f(0) = 1/sqrt(2), f(n) = 1, as literals.
            double scale = u == 0 ? 0.17677669529663687 : 0.25;
            if (v == 0) scale = 0.7071067811865475 * scale;
            coefficient[8 * u + v] = sum * scale;
        }
    }

    double mean = 0.0;
    for (int k = 1; k < 64; k++) mean += coefficient[k];
    mean /= 63;

    uint64_t hash = 0;
    for (int k = 0; k < 64; k++) {
        if (coefficient[k] > mean) hash |= (uint64_t)1 << k;
    }
    return hash;
}

uint64_t hash_of_rgba(const unsigned char *rgba, int w, int h) noexcept {
    double thumb[32][32];
    phash_thumbnail(rgba, w, h, thumb);
    return phash_of_thumbnail(thumb);
}

float perceptual_of_hashes(uint64_t hash_a, uint64_t hash_b) noexcept {
    const int distance = __builtin_popcountll(hash_a ^ hash_b);
    return (1.0f - (float)distance * 0.015625f) * 100.0f;
}

// The hash of a decoded image; the pixels are released before the
// transform, so that the second image is never decoded beside the first.
static uint64_t hash_and_free(unsigned char *rgba, int w, int h) noexcept {
    double thumb[32][32];
    phash_thumbnail(rgba, w, h, thumb);
    large_free(rgba);
    return phash_of_thumbnail(thumb);
}

// A seam for the tests: one file's hash.
int compute_phash(const char *path, uint64_t *hash_out) noexcept {
    int w = 0, h = 0;
    unsigned char *rgba = load_rgba(path, &w, &h);
    if (rgba == nullptr) return 0;
    *hash_out = hash_and_free(rgba, w, h);
    return 1;
}

OVIMAR_EXPORT float ovimar_perceptual(const char *path_a, const char *path_b) noexcept {
    // Each image is hashed on its own (no canvas, no resize); a second
    // file with the first one's bytes has the same hash.
    input_pair input;
    uint64_t hash_a = 0, hash_b = 0;
    int w = 0, h = 0;
    unsigned char *a = decode_first(&input, path_a, &w, &h);
    bool ok = a != nullptr;
    if (ok) {
        hash_a = hash_and_free(a, w, h);
        bool same_bytes = false;
        unsigned char *b = decode_second(&input, path_b, &w, &h, &same_bytes);
        if (same_bytes) {
            hash_b = hash_a;
        } else if (b != nullptr) {
            hash_b = hash_and_free(b, w, h);
        } else {
            ok = false;
        }
    }
    close_input_pair(&input);
    if (!ok) return -1.0f;
    return perceptual_of_hashes(hash_a, hash_b);
}
