// The comparison engine the host links: each file decoded once per pair,
// the padded canvas and its marks, and the marked difference image.
#include <gtest/gtest.h>

#include <vector>

#include "engine.h"
#include "fixtures.h"

namespace {

struct loaded {
    canvas_pair pair{};
    ~loaded() { engine_release(&pair); }
};

TEST(Engine, DecodesEachFileOncePerPair) {
    TempDir tmp;
    const Image a = noisy_image(40, 30, 1), b = noisy_image(40, 30, 2), small = noisy_image(17, 9, 3);
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("a-copy.png"), a);
    write_png(tmp.path("b.png"), b);
    write_bmp(tmp.path("small.bmp"), small);
    {
        FILE *f = fopen(tmp.path("text.png").c_str(), "w");
        fputs("not an image\n", f);
        fclose(f);
    }
    struct row {
        const char *a, *b;
        canvas_request request;
        uint64_t decodes;
        int ok;
    } rows[] = {
        {"a.png", "b.png", {}, 2, 1},
        {"a.png", "a-copy.png", {false, true}, 1, 1},        // equal bytes: decoded once, hashed once
        {"a.png", "small.bmp", {false, true}, 2, 1},         // resized, both hashed as decoded
        {"a.png", "small.bmp", {true, false}, 2, 1},         // padded
        {"text.png", "b.png", {}, 1, 0},                     // the second file is not read
        {"a.png", "text.png", {}, 2, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b);
        const uint64_t before = engine_decode_count();
        loaded l;
        EXPECT_EQ(engine_load(tmp.path(r.a).c_str(), tmp.path(r.b).c_str(), r.request, &l.pair), r.ok);
        if (r.ok) {
            // Everything the host asks of a loaded pair works on its pixels.
            engine_metrics(l.pair);
            std::vector<uint8_t> marks(size_t(l.pair.width) * size_t(l.pair.height));
            engine_mark(l.pair, engine_rule{}, marks.data());
            engine_rule tolerance;
            tolerance.tolerance = true;
            tolerance.yiq = {0.1, true};
            engine_mark(l.pair, tolerance, marks.data());
            engine_render(&l.pair, marks.data());
            EXPECT_EQ(engine_write(tmp.path("out.bmp").c_str(), l.pair), 1);
        }
        EXPECT_EQ(engine_decode_count() - before, r.decodes);
    }
}

TEST(Engine, PaddedCanvasCountsThePaddingAndPaintsIt) {
    TempDir tmp;
    const Image a = noisy_image(5, 3, 7);
    // Two columns and one row more, its top-left 5x3 equal to a, the rest
    // transparent black like the padding.
    Image wide(7, 4, Rgba{0, 0, 0, 0});
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) wide.set(x, y, a.at(x, y));
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("wide.png"), wide);
    loaded l;
    canvas_request pad;
    pad.pad = true;
    ASSERT_EQ(engine_load(tmp.path("a.png").c_str(), tmp.path("wide.png").c_str(), pad, &l.pair), 1);
    EXPECT_TRUE(l.pair.padded);
    EXPECT_EQ(l.pair.width, 7);
    EXPECT_EQ(l.pair.height, 4);
    std::vector<uint8_t> marks(28);
    // wide's extra pixels equal the padding byte for byte, yet they count:
    // one side has no pixel there.
    const engine_counts counts = engine_mark(l.pair, engine_rule{}, marks.data());
    EXPECT_EQ(counts.counted, 28u - 15u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 7; x++) EXPECT_EQ(marks[size_t(y * 7 + x)], x < 5 && y < 3 ? TOL_SAME : TOL_COUNTED);
    engine_render(&l.pair, marks.data());
    const unsigned char *corner = l.pair.a + (3 * 7 + 6) * 4;
    EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST(Engine, MarkedRenderingIsTheLibraryGreyWithRedAndYellow) {
    TempDir tmp;
    const Image a = noisy_image(9, 4, 11);
    Image b = a;
    b.px[0] ^= 0x40;  // pixel 0 differs
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    loaded marked, library;
    ASSERT_EQ(engine_load(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), {}, &marked.pair), 1);
    ASSERT_EQ(engine_load(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), {}, &library.pair), 1);
    std::vector<uint8_t> marks(36, TOL_SAME);
    marks[0] = TOL_COUNTED;
    marks[1] = TOL_ANTIALIASED;
    engine_render(&marked.pair, marks.data());
    engine_render(&library.pair, nullptr);
    EXPECT_EQ(std::vector<int>(marked.pair.a, marked.pair.a + 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<int>(marked.pair.a + 4, marked.pair.a + 8), (std::vector<int>{255, 255, 0, 255}));
    // Every other pixel is the library's own rendering of the pair.
    EXPECT_EQ(std::vector<unsigned char>(marked.pair.a + 8, marked.pair.a + 36 * 4),
              std::vector<unsigned char>(library.pair.a + 8, library.pair.a + 36 * 4));
}

}  // namespace
