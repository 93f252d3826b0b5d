// Pixel comparison: the match rule, the similarity's exact arithmetic, the
// canvas, and the identity flag.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ovimar.h"

namespace {

// Both results for one pair of images. On failure `json` holds the error text, so a failed string
// comparison shows the cause.
struct Compared {
    float similarity;
    std::string json;
};

Compared compare(const Image &a, const Image &b) {
    TempDir tmp;
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    Compared c;
    // The two calls are independent and each is given both files. A failed load appears here as -1
    // and in `json` as the "(failed)" text.
    c.similarity = ovimar_similarity(tmp.path("a.png").c_str(), tmp.path("b.png").c_str());
    const char *json = ovimar_stats(tmp.path("a.png").c_str(), tmp.path("b.png").c_str());
    // The null check comes before the conversion because a std::string must not be built from a
    // null pointer. The text is copied, so it no longer depends on the library's pointer.
    c.json = json ? json : std::string("(failed) ") + ovimar_last_error();
    return c;
}

std::string stats_text(const char *identical, const char *similarity, unsigned long long different,
                       unsigned long long total) {
    // Field order and punctuation must match the library's output exactly. The similarity is
    // passed as text so that its two decimals are compared literally, as in "25.00".
    return std::string("{\"identical\":") + identical + ",\"similarity\":" + similarity +
           ",\"different_pixels\":" + std::to_string(different) + ",\"total_pixels\":" + std::to_string(total) + "}";
}

// The similarity written out the plain way: one double term per pixel,
// added in pixel order, then rounded to float and clamped.
float reference_similarity(const Image &a, const Image &b) {
    double sum = 0.0;
    // One count indexes both pixel arrays, so the two images must have the same dimensions;
    // nothing is resized here.
    const size_t n = (size_t)a.width * a.height;
    for (size_t i = 0; i < n; i++) {
        int total = 0;
        for (int c = 0; c < 4; c++) total += abs(a.px[4 * i + c] - b.px[4 * i + c]);
        // 1020 is 4 * 255, the largest possible sum of channel differences, so each term lies
        // between 0 and 1. One channel off by 3 adds 3 / 1020.
        sum += total / 1020.0;
    }
    float s = (float)((1.0 - sum / (double)n) * 100.0);
    return s < 0.0f ? 0.0f : s;
}

}  // namespace

TEST(Metrics, SameFileIsIdentical) {
    TempDir tmp;
    write_png(tmp.path("a.png"), noisy_image(20, 10, 1));
    const std::string a = tmp.path("a.png");
    EXPECT_EQ(ovimar_similarity(a.c_str(), a.c_str()), 100.0f);
    EXPECT_STREQ(ovimar_stats(a.c_str(), a.c_str()), stats_text("true", "100.00", 0, 200).c_str());
}

TEST(Metrics, EqualPixelsInTwoFormatsAreIdentical) {
    TempDir tmp;
    // Identity is judged on decoded pixels: the two files differ in format and bytes, but 17 * 9 =
    // 153 pixels must all match.
    const Image img = noisy_image(17, 9, 2);
    write_png(tmp.path("a.png"), img);
    write_bmp(tmp.path("a.bmp"), img);
    EXPECT_STREQ(ovimar_stats(tmp.path("a.png").c_str(), tmp.path("a.bmp").c_str()),
                 stats_text("true", "100.00", 0, 17 * 9).c_str());
}

TEST(Metrics, MatchRuleCountsLargestChannelDifferenceAboveTwo) {
    struct Case {
        const char *name;
        Rgba other;
        unsigned long long different;
    } cases[] = {
        {"red off by 2", {102, 100, 100, 255}, 0},  {"red off by 3", {103, 100, 100, 255}, 1},
        {"all off by 2", {98, 102, 98, 253}, 0},    {"blue off by 3", {100, 100, 97, 255}, 1},
        {"alpha off by 2", {100, 100, 100, 253}, 0}, {"alpha off by 3", {100, 100, 100, 252}, 1},
    };
    for (const Case &c : cases) {
        Image a(4, 3, {100, 100, 100, 255});
        Image b = a;
        b.set(2, 1, c.other);
        const Compared got = compare(a, b);
        EXPECT_EQ(float_bits(got.similarity), float_bits(reference_similarity(a, b))) << c.name;
        // A pixel within the tolerance still lowers the similarity. One channel off by 2 among 12
        // pixels gives about 99.984, with zero different pixels and identical false.
        EXPECT_LT(got.similarity, 100.0f) << c.name;
        EXPECT_NE(got.json.find("\"identical\":false"), std::string::npos) << c.name;
        // The trailing comma ends the number, so an expected 1 can't match a count such as 12.
        EXPECT_NE(got.json.find("\"different_pixels\":" + std::to_string(c.different) + ","), std::string::npos)
            << c.name << ": " << got.json;
    }
}

TEST(Metrics, ExtremesOfTheScale) {
    const Image black(5, 4, {0, 0, 0, 255});
    const Image white(5, 4, {255, 255, 255, 255});
    const Image clear(5, 4, {0, 0, 0, 0});
    Compared bw = compare(black, white);
    // Alpha is equal here, so each pixel differs by 3 * 255 = 765 of 1020, or 0.75, which leaves
    // exactly 25.
    EXPECT_EQ(bw.similarity, 25.0f);
    EXPECT_EQ(bw.json, stats_text("false", "25.00", 20, 20));
    Compared cw = compare(clear, white);
    // All four channels differ by 255, so each term is exactly 1. Comparing bits also tells 0.0f
    // from -0.0f, which == would accept as equal.
    EXPECT_EQ(float_bits(cw.similarity), float_bits(0.0f));
    EXPECT_EQ(cw.json, stats_text("false", "0.00", 20, 20));
}

TEST(Metrics, TinyDifferenceRoundsTo100ButIsNotIdentical) {
    Image a(500, 500, {40, 80, 120, 255});
    Image b = a;
    b.set(499, 499, {41, 80, 120, 255});
    const Compared got = compare(a, b);
    // The true value is about 4e-7 below 100, while floats just under 100 are about 7.6e-6 apart,
    // so it rounds up to 100. The identity flag therefore can't be derived from the similarity.
    EXPECT_EQ(got.similarity, 100.0f);
    EXPECT_EQ(got.json, stats_text("false", "100.00", 0, 250000));
}

TEST(Metrics, SimilarityIsBitExactOnRealisticImages) {
    // Sizes cross the walk's internal block boundaries.
    const int sizes[][2] = {{1, 1}, {31, 33}, {64, 16}, {1023, 1}, {1025, 3}, {640, 480}};
    for (auto &size : sizes) {
        const Image a = noisy_image(size[0], size[1], 7);
        const Image b = noisy_image(size[0], size[1], 8);
        const Compared got = compare(a, b);
        // Comparing bits allows no tolerance: adding the terms in another order or in lower
        // precision can change the last bits.
        EXPECT_EQ(float_bits(got.similarity), float_bits(reference_similarity(a, b)))
            << size[0] << "x" << size[1] << ": " << got.similarity;
    }
}

TEST(Metrics, SecondImageIsResizedToTheFirstImagesCanvas) {
    const Image big(8, 6, {200, 10, 10, 255});
    const Image small(4, 3, {200, 10, 10, 255});
    // Resizing a single colour gives the same colour back, yet images of
    // different sizes are never identical.
    EXPECT_EQ(compare(big, small).json, stats_text("false", "100.00", 0, 48));
    // The total follows the first argument: 8 * 6 = 48 pixels above, 4 * 3 = 12 here.
    EXPECT_EQ(compare(small, big).json, stats_text("false", "100.00", 0, 12));

    const Image left = noisy_image(40, 30, 3);
    const Image right = noisy_image(25, 50, 4);
    const Compared lr = compare(left, right);
    const Compared rl = compare(right, left);
    // 40 * 30 = 1200, and swapping the arguments gives 25 * 50 = 1250. The closing brace in the
    // search text makes sure the whole number is matched.
    EXPECT_NE(lr.json.find("\"total_pixels\":1200}"), std::string::npos) << lr.json;
    EXPECT_NE(rl.json.find("\"total_pixels\":1250}"), std::string::npos) << rl.json;
    EXPECT_GT(lr.similarity, 0.0f);
    EXPECT_LT(lr.similarity, 100.0f);
}

TEST(Metrics, FailuresReturnMinusOne) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(2, 2, {0, 0, 0, 255}));
    const std::string a = tmp.path("a.png");
    const std::string missing = tmp.path("missing.png");
    // A null path on either side gets the pointer message and not a load message, even when the
    // other file is valid.
    EXPECT_EQ(ovimar_similarity(nullptr, a.c_str()), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Null image path or metrics pointer");
    EXPECT_EQ(ovimar_similarity(a.c_str(), nullptr), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Null image path or metrics pointer");
    EXPECT_EQ(ovimar_similarity(a.c_str(), missing.c_str()), -1.0f);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + missing + "': Unable to open file");
}
