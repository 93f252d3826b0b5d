// The colour-tolerance rule on hand-made canvases: the threshold, blending
// with white, anti-aliased edges inside the canvas and on its border, and
// the vector paths against the one-pixel-at-a-time path. (Its agreement with
// pixelmatch 5.3 over a large table is tests/pixelmatch/tolerance.test.js.)
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolerance.h"

namespace {

using classify_fn = tolerance_counts(const unsigned char *, const unsigned char *, int, int, tolerance_rule,
                                     uint8_t *) noexcept;

struct Canvas {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
};

// A canvas drawn as rows of characters: '#' black, '.' white, 'o' mid grey
// (128), all opaque.
Canvas drawn(const std::vector<std::string> &rows) {
    Canvas c;
    c.height = (int)rows.size();
    c.width = (int)rows[0].size();
    for (const std::string &row : rows) {
        for (char ch : row) {
            const unsigned char v = ch == '#' ? 0 : ch == 'o' ? 128 : 255;
            c.px.insert(c.px.end(), {v, v, v, 255});
        }
    }
    return c;
}

Canvas filled(int width, int height, std::vector<unsigned char> rgba) {
    Canvas c;
    c.width = width;
    c.height = height;
    for (int i = 0; i < width * height; i++) c.px.insert(c.px.end(), rgba.begin(), rgba.end());
    return c;
}

void set_pixel(Canvas *c, int x, int y, std::vector<unsigned char> rgba) {
    memcpy(&c->px[((size_t)y * c->width + x) * 4], rgba.data(), 4);
}

struct Outcome {
    tolerance_counts counts;
    std::vector<uint8_t> marks;
};

Outcome classify(const Canvas &a, const Canvas &b, double threshold, bool ignore_aa) {
    Outcome out;
    out.marks.assign((size_t)a.width * a.height, 0xEE);
    out.counts = classify_tolerance(a.px.data(), b.px.data(), a.width, a.height, {threshold, ignore_aa},
                                    out.marks.data());
    return out;
}

int mark_at(const Outcome &o, const Canvas &c, int x, int y) {
    return o.marks[(size_t)y * c.width + x];
}

TEST(Tolerance, OneLevelCountsAtZeroThresholdOnly) {
    const Canvas a = filled(5, 3, {100, 150, 200, 255});
    Canvas b = a;
    set_pixel(&b, 2, 1, {101, 150, 200, 255});
    for (bool ignore_aa : {false, true}) {
        const Outcome at_zero = classify(a, b, 0.0, ignore_aa);
        EXPECT_EQ(at_zero.counts.counted, 1u);
        EXPECT_EQ(at_zero.counts.antialiased, 0u);
        EXPECT_EQ(mark_at(at_zero, a, 2, 1), TOL_COUNTED);
        EXPECT_EQ(mark_at(at_zero, a, 1, 1), TOL_SAME);
        const Outcome at_tenth = classify(a, b, 0.1, ignore_aa);
        EXPECT_EQ(at_tenth.counts.counted, 0u);
        EXPECT_EQ(at_tenth.marks, std::vector<uint8_t>(15, TOL_SAME));
    }
    // Equal canvases: nothing at any threshold.
    EXPECT_EQ(classify(a, a, 0.0, false).counts.counted, 0u);
}

// 35215 * T * T is the threshold's distance. Red against cyan is the
// largest distance two colours have (35214.75 and a bit): it counts up to
// T = 0.99999 and not at T = 1, at which nothing counts. Black against white
// (32857.13...) counts at T = 0.965 and not at 0.966.
TEST(Tolerance, ThresholdOneAllowsTheLargestDistance) {
    const Canvas red = filled(1, 1, {255, 0, 0, 255}), cyan = filled(1, 1, {0, 255, 255, 255});
    EXPECT_EQ(classify(red, cyan, 0.99999, false).counts.counted, 1u);
    EXPECT_EQ(classify(red, cyan, 1.0, false).counts.counted, 0u);
    const Canvas black = filled(1, 1, {0, 0, 0, 255}), white = filled(1, 1, {255, 255, 255, 255});
    EXPECT_EQ(classify(black, white, 0.965, false).counts.counted, 1u);
    EXPECT_EQ(classify(black, white, 0.966, false).counts.counted, 0u);
}

// Translucent pixels are blended with white first: pixels whose bytes differ
// but whose blended colours are equal do not count, not even at T = 0.
TEST(Tolerance, TranslucentPixelsAreBlendedWithWhite) {
    struct Row {
        std::vector<unsigned char> p, q;
        uint64_t counted;
    };
    const Row rows[] = {
        {{10, 20, 30, 0}, {200, 100, 50, 0}, 0},          // both fully transparent: white
        {{0, 0, 0, 0}, {255, 255, 255, 255}, 0},          // transparent against opaque white
        {{255, 255, 255, 17}, {255, 255, 255, 255}, 0},   // white at any alpha is white
        {{255, 0, 0, 0}, {255, 0, 0, 255}, 1},            // transparent against opaque red
        {{0, 0, 0, 254}, {0, 0, 0, 255}, 1},              // one alpha level on black
    };
    for (const Row &row : rows) {
        Canvas a = filled(3, 3, {90, 90, 90, 255}), b = a;
        set_pixel(&a, 1, 1, row.p);
        set_pixel(&b, 1, 1, row.q);
        EXPECT_EQ(classify(a, b, 0.0, false).counts.counted, row.counted)
            << (int)row.p[0] << "," << (int)row.p[1] << "," << (int)row.p[2] << "," << (int)row.p[3];
    }
}

// A sharp black-to-white edge in the expected image, one grey pixel on it in
// the actual one: anti-aliasing, ignored or counted as asked.
TEST(Tolerance, AntialiasedEdgePixelIgnoredOrCounted) {
    const Canvas a = drawn({"###....", "###....", "###....", "###....", "###...."});
    const Canvas b = drawn({"###....", "###....", "###o...", "###....", "###...."});
    const Outcome ignored = classify(a, b, 0.1, true);
    EXPECT_EQ(ignored.counts.counted, 0u);
    EXPECT_EQ(ignored.counts.antialiased, 1u);
    EXPECT_EQ(mark_at(ignored, a, 3, 2), TOL_ANTIALIASED);
    const Outcome counted = classify(a, b, 0.1, false);
    EXPECT_EQ(counted.counts.counted, 1u);
    EXPECT_EQ(counted.counts.antialiased, 0u);
    EXPECT_EQ(mark_at(counted, a, 3, 2), TOL_COUNTED);
    // A grey pixel in a flat white area is a real change, not anti-aliasing
    // (no darker neighbour).
    const Canvas flat = drawn({".....", ".....", "....."});
    const Canvas spot = drawn({".....", "..o..", "....."});
    const Outcome in_flat = classify(flat, spot, 0.1, true);
    EXPECT_EQ(in_flat.counts.counted, 1u);
    EXPECT_EQ(in_flat.counts.antialiased, 0u);
}

// Up to two neighbours of the pixel's own brightness still allow
// anti-aliasing; the canvas border counts as one of them. The same grey
// pattern is anti-aliasing inside the canvas and not on its top row.
TEST(Tolerance, CanvasBorderCountsAsANeighbourOfEqualBrightness) {
    const Canvas a = drawn({"###....", "###....", "###....", "###....", "###...."});
    const Canvas inside = drawn({"###....", "###....", "###o...", "##oo...", "###...."});
    const Canvas on_top = drawn({"###o...", "##oo...", "###....", "###....", "###...."});
    const Outcome in = classify(a, inside, 0.1, true);
    EXPECT_EQ(mark_at(in, a, 3, 2), TOL_ANTIALIASED);
    const Outcome top = classify(a, on_top, 0.1, true);
    EXPECT_EQ(mark_at(top, a, 3, 0), TOL_COUNTED);
}

TEST(Tolerance, CanvasesWithoutPixelsAndCountsWithoutMarks) {
    const unsigned char px[4] = {1, 2, 3, 4};
    uint8_t marks[1] = {0xEE};
    for (int w : {0, -1}) {
        const tolerance_counts c = classify_tolerance(px, px, w, 1, {0.0, true}, marks);
        EXPECT_EQ(c.counted, 0u);
        EXPECT_EQ(c.antialiased, 0u);
        EXPECT_EQ(marks[0], 0xEE);
    }
    const Canvas a = drawn({"###....", "###....", "###....", "###....", "###...."});
    const Canvas b = drawn({"#o#....", "###o...", "###o...", "##o....", "###..#."});
    for (bool ignore_aa : {false, true}) {
        const Outcome with_marks = classify(a, b, 0.05, ignore_aa);
        const tolerance_counts alone = classify_tolerance(a.px.data(), b.px.data(), a.width, a.height,
                                                          {0.05, ignore_aa}, nullptr);
        EXPECT_EQ(alone.counted, with_marks.counts.counted);
        EXPECT_EQ(alone.antialiased, with_marks.counts.antialiased);
    }
}

// The vector paths give the one-pixel path's counts and marks on canvases of
// many widths (each path's tail too), with sparse changes of every size,
// translucent pixels, and edges that make anti-aliasing candidates.
TEST(Tolerance, VectorPathsEqualTheScalarPath) {
    struct Path {
        const char *name;
        classify_fn *fn;
        bool available;
    };
    const Path paths[] = {{"sse2", classify_tolerance_sse2, true},
                          {"avx2", classify_tolerance_avx2, tolerance_avx2_available()},
                          {"dispatch", classify_tolerance, true}};
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 67};
    int checked = 0;
    for (int w : widths) {
        for (int h : {1, 2, 9}) {
            // A few colours (so that neighbours share bytes), alpha among 0, 128 and 255.
            Canvas a;
            a.width = w;
            a.height = h;
            for (int i = 0; i < w * h; i++) {
                const unsigned v = next();
                const unsigned char alpha = (v & 7) == 0 ? 0 : (v & 7) == 1 ? 128 : 255;
                const unsigned char level = (unsigned char)(((v >> 3) % 4) * 85);
                a.px.insert(a.px.end(), {level, level, (unsigned char)(level / 2), alpha});
            }
            Canvas b = a;
            for (size_t i = 0; i < b.px.size(); i++) {
                const unsigned v = next();
                if (v % 5 == 0) b.px[i] = (unsigned char)(b.px[i] + (int)(v >> 4) % 21 - 10);
                if (v % 97 == 1) b.px[i] = (unsigned char)(v >> 3);
            }
            for (double t : {0.0, 0.01, 0.05, 0.1, 0.3}) {
                for (bool ignore_aa : {false, true}) {
                    std::vector<uint8_t> want((size_t)w * h, 0xEE);
                    const tolerance_counts expected =
                        classify_tolerance_scalar(a.px.data(), b.px.data(), w, h, {t, ignore_aa}, want.data());
                    for (const Path &path : paths) {
                        if (!path.available) continue;
                        std::vector<uint8_t> got((size_t)w * h, 0xEE);
                        const tolerance_counts c = path.fn(a.px.data(), b.px.data(), w, h, {t, ignore_aa}, got.data());
                        EXPECT_EQ(c.counted, expected.counted) << path.name << " " << w << "x" << h << " T=" << t;
                        EXPECT_EQ(c.antialiased, expected.antialiased) << path.name << " " << w << "x" << h << " T=" << t;
                        EXPECT_EQ(got, want) << path.name << " " << w << "x" << h << " T=" << t;
                        checked++;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
