// The perceptual hash, bit for bit, and ovimar_perceptual around it. This
// file links the library's objects directly to reach compute_phash.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "internal.h"

namespace {

// Evaluated in float from left to right, which matters because the tests compare results bit for
// bit. Alpha plays no part.
float grey_of(Rgba p) {
    return (float)p.r * 0.299f + (float)p.g * 0.587f + (float)p.b * 0.114f;
}

// The hash of a 32x32 grid of grey values, written straight from the
// formulas: every cosine computed where it is used, no table.
uint64_t reference_hash_of_grid(const std::vector<double> &t) {
    const double pi = 3.141592653589793;
    // Low-frequency 8x8 corner of a 32x32 cosine transform, stored at 8 * u + v, with u the
    // horizontal frequency and v the vertical one. The factor 0.015625 is 1 / 64, that is 1 / (2 *
    // 32).
    double c[64];
    for (int u = 0; u < 8; u++) {
        for (int v = 0; v < 8; v++) {
            double sum = 0.0;
            for (int y = 0; y < 32; y++) {
                for (int x = 0; x < 32; x++) {
                    // The grouping is part of the definition: the x cosine times the sample, then
                    // the y cosine, then the running sum. Regrouping is equal on paper but rounds
                    // differently, and that can flip hash bits of flat images.
                    sum = (cos((double)((2 * x + 1) * u) * pi * 0.015625) * t[32 * y + x]) *
                              cos((double)((2 * y + 1) * v) * pi * 0.015625) +
                          sum;
                }
            }
            // A zero frequency in either direction scales by 1 / sqrt(2): 0.25 when neither is
            // zero, about 0.177 when one is, and 0.125 for the DC term.
            double scale = u == 0 ? 0.17677669529663687 : 0.25;
            if (v == 0) scale = 0.7071067811865475 * scale;
            c[8 * u + v] = sum * scale;
        }
    }
    double mean = 0.0;
    // The mean starts at k = 1 and covers 63 coefficients. The DC term follows overall brightness
    // and would otherwise pull the threshold far up, yet it still gets its own bit below.
    for (int k = 1; k < 64; k++) mean = mean + c[k];
    mean = mean / 63.0;
    uint64_t hash = 0;
    // Bit k belongs to coefficient k, so u = 1, v = 2 sets bit 10. The comparison is strict: if
    // every coefficient equals the mean, no bit is set.
    for (int k = 0; k < 64; k++) hash |= (uint64_t)(c[k] > mean) << k;
    return hash;
}

std::vector<double> reference_thumbnail(const Image &img) {
    std::vector<double> t(1024);
    const float W = (float)img.width, H = (float)img.height;
    for (int i = 0; i < 32; i++) {
        for (int j = 0; j < 32; j++) {
            // Samples start at the cell's corner, not its centre: with width 100 and j = 10, sx is
            // 31.25, so x0 = 31 and fx = 0.25.
            const float sy = (float)i * H * 0.03125f, sx = (float)j * W * 0.03125f;
            const int y0 = (int)sy, x0 = (int)sx;
            // The right and lower neighbours are clamped to the image edge; in a one-pixel-wide
            // image, x1 is x0.
            const int y1 = y0 + 1 < img.height ? y0 + 1 : y0, x1 = x0 + 1 < img.width ? x0 + 1 : x0;
            const float fy = sy - (float)y0, fx = sx - (float)x0;
            // Blends along x in both rows, then along y, all in float. The value is widened to
            // double only when stored, so each sample carries single-precision rounding.
            t[32 * i + j] = (grey_of(img.at(x0, y0)) * (1 - fx) + grey_of(img.at(x1, y0)) * fx) * (1 - fy) +
                            (grey_of(img.at(x0, y1)) * (1 - fx) + grey_of(img.at(x1, y1)) * fx) * fy;
        }
    }
    return t;
}

uint64_t reference_hash(const Image &img) {
    return reference_hash_of_grid(reference_thumbnail(img));
}

std::vector<double> library_thumbnail(const Image &img) {
    double thumb[32][32];
    // Calls the thumbnail step directly on the pixels, with no file or decoder between, so a
    // mismatch here points at the sampling and not at loading.
    phash_thumbnail(img.px.data(), img.width, img.height, thumb);
    return std::vector<double>(&thumb[0][0], &thumb[0][0] + 1024);
}

uint64_t library_hash(const Image &img) {
    TempDir tmp;
    write_png(tmp.path("i.png"), img);
    uint64_t hash = 0;
    // EXPECT doesn't stop the helper, so after a failed load it still returns the initial 0; the
    // recorded failure tells that apart from a real zero hash.
    EXPECT_EQ(compute_phash(tmp.path("i.png").c_str(), &hash), 1) << ovimar_last_error();
    return hash;
}

float perceptual(const Image &a, const Image &b) {
    TempDir tmp;
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    return ovimar_perceptual(tmp.path("a.png").c_str(), tmp.path("b.png").c_str());
}

// A picture with large shapes, so hashes are far from all-equal bits.
Image shapes(int w, int h, uint32_t seed) {
    Image img = noisy_image(w, h, seed);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const int dx = x - w / 3, dy = y - h / 2;
            // The disc has a radius of about w / 5, centred at (w / 3, h / 2); width 100 gives a
            // squared radius of 400. Below width 5 the integer division yields 0 and no disc is
            // drawn, leaving noise. The seed also shifts the disc's blue.
            if (dx * dx + dy * dy < (w * w) / 25) img.set(x, y, {250, 240, (uint8_t)(seed * 40), 255});
            if (x > (w * 2) / 3 && y < h / 3) img.set(x, y, {20, 30, 60, 255});
        }
    }
    return img;
}

}  // namespace

TEST(Phash, MatchesTheFormulasOnRealisticImages) {
    // Covers images smaller than the 32x32 grid, equal to it, just off it and much larger, plus a
    // very tall one where the two axes scale differently.
    const int sizes[][2] = {{1, 1}, {3, 2}, {32, 32}, {33, 31}, {100, 60}, {640, 480}, {17, 900}};
    for (auto &size : sizes) {
        for (uint32_t seed : {1u, 2u}) {
            const Image img = shapes(size[0], size[1], seed);
            EXPECT_EQ(library_hash(img), reference_hash(img)) << size[0] << "x" << size[1] << " seed " << seed;
        }
    }
}

TEST(Phash, SingleColourHashesFollowTheTransformsRounding) {
    // The 63 non-DC coefficients of a flat image are rounding residues near
    // zero, so these hashes move with any change in the order or precision
    // of the arithmetic.
    const Rgba colours[] = {{255, 255, 255, 255}, {128, 128, 128, 255}, {13, 200, 77, 255}, {1, 2, 3, 4}};
    const int sizes[][2] = {{1, 1}, {7, 5}, {32, 32}, {100, 37}};
    for (const Rgba &c : colours) {
        for (auto &size : sizes) {
            const Image img(size[0], size[1], c);
            const uint64_t hash = library_hash(img);
            // The unary plus turns the uint8_t into an int, so the message prints a number and not
            // a character.
            EXPECT_EQ(hash, reference_hash(img)) << size[0] << "x" << size[1] << " colour " << +c.r;
            // For a flat image the DC term is 1024 * 0.125 = 128 times the grey, while the other
            // coefficients are close to zero, so bit 0 must be set even for the darkest colour
            // here.
            EXPECT_EQ(hash & 1, 1u) << "the DC coefficient lies above the mean";
        }
    }
}

TEST(Phash, ThumbnailIsRoundedInSinglePrecisionStepByStep) {
    const int sizes[][2] = {{3, 2}, {33, 31}, {100, 60}, {17, 900}};
    for (auto &size : sizes) {
        const Image img = shapes(size[0], size[1], 1);
        EXPECT_EQ(library_thumbnail(img), reference_thumbnail(img)) << size[0] << "x" << size[1];
    }
    // 1x1 images: all four taps are the one pixel, yet the blend's own
    // rounding moves some samples of some colours one unit in the last place.
    int off = 0;
    for (int v = 1; v < 256; v += 2) {
        const Rgba c = {(uint8_t)v, (uint8_t)(255 - v), (uint8_t)(v / 2), 255};
        const Image dot(1, 1, c);
        const std::vector<double> t = library_thumbnail(dot);
        EXPECT_EQ(t, reference_thumbnail(dot)) << v;
        const float g = grey_of(c);
        for (double sample : t) {
            const float f = (float)sample;
            // Accepts the grey itself or the adjacent float on either side; 1000 merely gives an
            // upward direction, since no grey comes near it.
            EXPECT_TRUE(f == g || f == nextafterf(g, 0.0f) || f == nextafterf(g, 1000.0f)) << v << ": " << sample;
            off += f != g;
        }
    }
    // At least one sample must differ from its plain grey. A shortcut that copied the grey for
    // flat images would fail here.
    EXPECT_GT(off, 0);
}

TEST(Phash, ThumbnailOf32x32IsItsPixelGreys) {
    const Image img = shapes(32, 32, 3);
    std::vector<double> grid(1024);
    // At 32x32 the sample positions are whole numbers, so both fractions are 0 and each sample is
    // exactly one pixel's grey. This gives an expected grid that doesn't rely on
    // reference_thumbnail.
    for (int i = 0; i < 1024; i++) grid[i] = grey_of(img.at(i % 32, i / 32));
    EXPECT_EQ(library_thumbnail(img), grid);
    const uint64_t hash = library_hash(img);
    EXPECT_EQ(hash, reference_hash_of_grid(grid));
    EXPECT_NE(hash, 0u);
}

TEST(Phash, OddRowsAndColumnsOf64x64AreNeverSampled) {
    const Image img = shapes(64, 64, 4);
    Image changed = img;
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            // At 64x64 sample j falls at exactly 2 * j, so the odd neighbour has weight 0.
            // Changing every pixel with an odd coordinate must leave the hash alone.
            if (x % 2 == 1 || y % 2 == 1) changed.set(x, y, {(uint8_t)(x * 4), 0, (uint8_t)(255 - y), 255});
        }
    }
    EXPECT_EQ(library_hash(changed), library_hash(img));
}

TEST(Phash, AlphaIsNeverRead) {
    const Image img = shapes(50, 40, 5);
    Image translucent = img;
    for (size_t i = 3; i < translucent.px.size(); i += 4) translucent.px[i] = (uint8_t)(i * 7);
    EXPECT_EQ(library_hash(translucent), library_hash(img));
}

TEST(Phash, BlackHashesToZeroAndScoresByPopcount) {
    const Image black(20, 20, {0, 0, 0, 255});
    // All greys are 0, so every coefficient and the mean are 0, and the strict comparison sets no
    // bit, not even the DC one.
    EXPECT_EQ(library_hash(black), 0u);
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Image img = shapes(48, 36, seed);
        const int bits = __builtin_popcountll(library_hash(img));
        // Against a zero hash the differing bits are just the bits set in the other hash. Each
        // costs 100 / 64 = 1.5625, which float holds exactly, so 32 bits would score 50.
        EXPECT_EQ(perceptual(img, black), 100.0f - 100.0f / 64.0f * (float)bits) << bits << " bits";
    }
}

TEST(Phash, ResultsComeInStepsOf100Over64) {
    const Image a = shapes(60, 40, 1);
    const Image b = shapes(30, 70, 2);  // different sizes, no common canvas
    // The score depends on the number of differing hash bits alone: d = 16 would give 75.
    const int d = __builtin_popcountll(library_hash(a) ^ library_hash(b));
    const float got = perceptual(a, b);
    EXPECT_EQ(float_bits(got), float_bits((1.0f - (float)d * 0.015625f) * 100.0f));
    // Makes sure the pair really differs, so the formula above isn't satisfied merely by two equal
    // hashes.
    EXPECT_GT(d, 0);
    EXPECT_EQ(perceptual(a, a), 100.0f);
    // One differing bit.
    EXPECT_EQ((1.0f - 1.0f * 0.015625f) * 100.0f, 98.4375f);
}

TEST(Phash, SameFileTwice) {
    TempDir tmp;
    write_png(tmp.path("a.png"), shapes(77, 55, 6));
    EXPECT_EQ(ovimar_perceptual(tmp.path("a.png").c_str(), tmp.path("a.png").c_str()), 100.0f);
}

TEST(Phash, FailuresComeFromTheLoaderAndSuccessKeepsTheLastError) {
    TempDir tmp;
    write_png(tmp.path("a.png"), shapes(10, 10, 1));
    const std::string a = tmp.path("a.png"), missing = tmp.path("missing.png");

    // Both files are missing, and the message must name the first one.
    EXPECT_EQ(ovimar_perceptual(missing.c_str(), tmp.path("also-missing.png").c_str()), -1.0f);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + missing + "': Unable to open file");
    EXPECT_EQ(ovimar_perceptual(a.c_str(), missing.c_str()), -1.0f);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + missing + "': Unable to open file");
    // A null path is reported as a load failure with "(null)" in place of the name, on either
    // side.
    EXPECT_EQ(ovimar_perceptual(nullptr, a.c_str()), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Failed to load '(null)': Unable to open file");
    EXPECT_EQ(ovimar_perceptual(a.c_str(), nullptr), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Failed to load '(null)': Unable to open file");

    uint64_t untouched = 12345;
    EXPECT_EQ(compute_phash(missing.c_str(), &untouched), 0);
    // On failure the output argument keeps its value, so callers must check the return value
    // before using the hash.
    EXPECT_EQ(untouched, 12345u);

    // Puts a known error in place before the successful call, so the last check can tell an
    // untouched message from a cleared one.
    EXPECT_EQ(ovimar_perceptual(nullptr, nullptr), -1.0f);
    EXPECT_EQ(ovimar_perceptual(a.c_str(), a.c_str()), 100.0f);
    EXPECT_STREQ(ovimar_last_error(), "Failed to load '(null)': Unable to open file")
        << "a successful perceptual comparison leaves the last error as it was";
}
