// The host's region labeller, the report list's thumbnails and the globs of
// its masks files, on bitmaps, images and paths built here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "batch/masks.h"
#include "fixtures.h"
#include "pair/regions.h"
#include "pair/thumbnail.h"

namespace {

// Change bitmap the labeller tests draw on: row by row, one byte per pixel, 0 for unchanged and 1
// for differing. A test paints rectangles, calls label(), then compares the result with
// hand-written strings or with flood_fill() run on the same bytes.
struct bitmap {
    int64_t w, h;
    std::vector<uint8_t> px;
    bitmap(int64_t w_, int64_t h_) : w(w_), h(h_), px(size_t(w_ * h_), 0) {}
    // The rectangle must lie within the bitmap, since nothing here clips it: one past the right
    // edge would run on into the next row. Painting a pixel twice still leaves 1, so overlaps do
    // not inflate a count.
    void paint(int64_t x, int64_t y, int64_t rw, int64_t rh) {
        for (int64_t j = y; j < y + rh; j++)
            for (int64_t i = x; i < x + rw; i++) px[size_t(j * w + i)] = 1;
    }
    // `listed` caps only the list of regions; regions_total still counts those left off it.
    change_map label(size_t listed = kMaxListedRegions) const { return label_changes(px.data(), w, h, listed); }
};

std::string text(const pixel_rect &r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Gives "x,y WxH pixels" per region in the labeller's own order, the same format as flood_fill(),
// so comparing the two vectors checks order as well as content.
std::vector<std::string> listed(const change_map &c) {
    std::vector<std::string> out;
    for (const change_region &g : c.regions) out.push_back(text(g.box) + " " + std::to_string(g.pixels));
    return out;
}

// 8-connected regions by flood fill, the slow obvious way: (pixels, box) of each.
std::vector<std::string> flood_fill(const bitmap &b) {
    // A pixel is marked when it is pushed, not when it is popped. Several neighbours may reach it
    // before its turn comes, and marking it late would push it again and count it twice in n.
    std::vector<int> seen(b.px.size(), 0);
    std::vector<change_region> found;
    for (int64_t y = 0; y < b.h; y++)
        for (int64_t x = 0; x < b.w; x++) {
            // Any set pixel not yet seen must belong to a new region, because the fill below marks
            // a whole region before the scan moves on.
            if (!b.px[size_t(y * b.w + x)] || seen[size_t(y * b.w + x)]) continue;
            int64_t x0 = x, x1 = x, y0 = y, y1 = y;
            uint64_t n = 0;
            std::vector<std::pair<int64_t, int64_t>> stack{{x, y}};
            seen[size_t(y * b.w + x)] = 1;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                n++;
                x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
                // The nine offsets include (0, 0), which does no harm: the centre pixel is already
                // marked as seen.
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        int64_t nx = cx + dx, ny = cy + dy;
                        // This has to come before the index is computed. With nx equal to the
                        // width, k would name the first pixel of the next row and join regions
                        // across the canvas edge.
                        if (nx < 0 || ny < 0 || nx >= b.w || ny >= b.h) continue;
                        size_t k = size_t(ny * b.w + nx);
                        if (b.px[k] && !seen[k]) seen[k] = 1, stack.push_back({nx, ny});
                    }
            }
            // The maxima are inclusive, hence the + 1: columns 2 to 6 give a width of 5.
            found.push_back({{x0, y0, x1 - x0 + 1, y1 - y0 + 1}, n});
        }
    // Largest region first, then by row, column, width and height. Regions that tie on all five
    // print the same string, so their order among themselves cannot upset a comparison.
    std::sort(found.begin(), found.end(), [](const change_region &a, const change_region &c) {
        if (a.pixels != c.pixels) return a.pixels > c.pixels;
        if (a.box.y != c.box.y) return a.box.y < c.box.y;
        if (a.box.x != c.box.x) return a.box.x < c.box.x;
        if (a.box.width != c.box.width) return a.box.width < c.box.width;
        return a.box.height < c.box.height;
    });
    std::vector<std::string> out;
    for (const change_region &g : found) out.push_back(text(g.box) + " " + std::to_string(g.pixels));
    return out;
}

TEST(RegionLabeller, KnownShapes) {
    struct shape {
        const char *name;
        std::vector<pixel_rect> painted;
        std::vector<std::string> regions;
    };
    // Worked example for the corner case: the 3x3 square ends at pixel (4,4) and the 2x2 starts at
    // (5,5), so they are diagonal neighbours and form one region of 9 + 4 = 13 pixels spanning 2
    // to 6 both ways. In the gap case column 5 stays empty, so two regions remain. The U and the W
    // look like separate arms from the top until their last row joins them: 20 + 20 + 11 = 51 and
    // 4 x 8 + 13 = 45 pixels.
    const std::vector<shape> shapes = {
        {"nothing", {}, {}},
        {"one pixel in the top left corner", {{0, 0, 1, 1}}, {"0,0 1x1 1"}},
        {"one pixel in the bottom right corner", {{39, 29, 1, 1}}, {"39,29 1x1 1"}},
        {"the whole canvas", {{0, 0, 40, 30}}, {"0,0 40x30 1200"}},
        {"touching at a corner join", {{2, 2, 3, 3}, {5, 5, 2, 2}}, {"2,2 5x5 13"}},
        {"the other diagonal joins too", {{5, 2, 3, 3}, {3, 5, 2, 2}}, {"3,2 5x5 13"}},
        {"touching at an edge join", {{2, 2, 3, 3}, {5, 2, 2, 2}}, {"2,2 5x3 13"}},
        {"a gap of one pixel keeps them apart", {{2, 2, 3, 3}, {6, 2, 2, 2}}, {"2,2 3x3 9", "6,2 2x2 4"}},
        {"a U joined only at its bottom row", {{1, 1, 2, 10}, {10, 1, 2, 10}, {1, 11, 11, 1}},
         {"1,1 11x11 51"}},
        {"a W whose arms join late", {{0, 0, 1, 8}, {4, 0, 1, 8}, {8, 0, 1, 8}, {12, 0, 1, 8}, {0, 8, 13, 1}},
         {"0,0 13x9 45"}},
        {"equal sizes sorted by row, then column", {{30, 1, 2, 2}, {1, 20, 2, 2}, {10, 1, 2, 2}},
         {"10,1 2x2 4", "30,1 2x2 4", "1,20 2x2 4"}},
    };
    for (const shape &s : shapes) {
        SCOPED_TRACE(s.name);
        bitmap b(40, 30);
        for (const pixel_rect &r : s.painted) b.paint(r.x, r.y, r.width, r.height);
        change_map c = b.label();
        EXPECT_EQ(listed(c), s.regions);
        EXPECT_EQ(c.regions_total, s.regions.size());
        // Checks the reference too: a mistake in flood_fill() would show here, on shapes whose
        // answer is known, before the noise test relies on it.
        EXPECT_EQ(listed(c), flood_fill(b));
        uint64_t pixels = 0;
        // Pixels are 0 or 1, so their sum is the number of differing ones.
        for (uint8_t p : b.px) pixels += p;
        EXPECT_EQ(c.differing, pixels);
        // An unchanged canvas has no box at all, rather than an empty one.
        EXPECT_EQ(c.bounding_box.has_value(), pixels > 0);
    }
}

TEST(RegionLabeller, BoundingBoxSpansEveryRegion) {
    bitmap b(50, 40);
    b.paint(3, 30, 1, 1);
    b.paint(45, 2, 4, 3);
    change_map c = b.label();
    ASSERT_TRUE(c.bounding_box);
    // Columns 3 to 48 and rows 2 to 30, both ends included: 46 x 29. The two regions supply
    // different edges, so neither one's own box would pass.
    EXPECT_EQ(text(*c.bounding_box), "3,2 46x29");
}

TEST(RegionLabeller, ListsTheLargestAndCountsTheRest) {
    // 12 x 6 = 72 lone pixels, and one larger region at the end.
    bitmap b(40, 20);
    // A step of 3 leaves two clear pixels between neighbours, so none of them touch, even
    // diagonally.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 12; x++) b.paint(x * 3, y * 3, 1, 1);
    b.paint(37, 18, 2, 2);
    change_map c = b.label();
    EXPECT_EQ(c.regions_total, 73u);
    // 50 is the default cap. This is an ASSERT because the lines below index into the list.
    ASSERT_EQ(c.regions.size(), 50u);
    EXPECT_EQ(text(c.regions[0].box), "37,18 2x2");
    // After the larger region, the lone pixels follow by row and then column: entries 1 to 12 are
    // row 0, x = 0 to 33, and entry 13 starts row 3.
    EXPECT_EQ(text(c.regions[1].box), "0,0 1x1");
    EXPECT_EQ(text(c.regions[12].box), "33,0 1x1");
    EXPECT_EQ(text(c.regions[13].box), "0,3 1x1");
    std::vector<std::string> all = flood_fill(b);
    // The flood fill lists all 73 regions; its first 50 must equal the capped list, so the cap has
    // to apply after sorting, not in the order regions are found.
    all.resize(50);
    EXPECT_EQ(listed(c), all);
    EXPECT_EQ(b.label(0).regions.size(), 0u);
    EXPECT_EQ(b.label(0).regions_total, 73u);
}

TEST(RegionLabeller, AgreesWithAFloodFillOnNoise) {
    // The fixed seed, with a plain remainder instead of a library distribution, gives the same
    // bitmaps on every platform. The generator runs on through the densities, so each bitmap also
    // depends on those before it.
    std::mt19937 rng(7);
    for (int density : {5, 30, 50, 70, 95}) {
        SCOPED_TRACE(density);
        bitmap b(97, 61);
        for (uint8_t &p : b.px) p = int(rng() % 100) < density;
        // The cap exceeds the 97 x 61 = 5917 pixels, and there cannot be more regions than pixels,
        // so the list is complete.
        change_map c = b.label(1u << 20);
        EXPECT_EQ(listed(c), flood_fill(b));
    }
}

TEST(RegionLabeller, MasksClearTheirPixelsClippedToTheCanvas) {
    bitmap b(20, 10);
    b.paint(0, 0, 20, 10);
    clear_masked(b.px.data(), b.w, b.h, {{-5, -5, 10, 10}, {15, 5, 100, 100}, {30, 30, 5, 5}});
    change_map c = b.label();
    // On this 20 x 10 canvas the first mask keeps only its 5x5 part in the top left corner and the
    // second its 5x5 part in the bottom right. The third lies wholly outside and clears nothing,
    // leaving 150.
    EXPECT_EQ(c.differing, 200u - 25u - 25u);
    std::vector<pixel_rect> clipped = clip_to_canvas({{-5, -5, 10, 10}, {15, 5, 100, 100}, {30, 30, 5, 5}}, 20, 10);
    // The mask outside the canvas is dropped, not kept as an empty rectangle, and the others keep
    // their order.
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_EQ(text(clipped[0]), "0,0 5x5");
    EXPECT_EQ(text(clipped[1]), "15,5 5x5");
}

// The part of the canvas a thumbnail shows: at least 64 x 64 around the
// box with a margin, in 16:10 where the canvas allows, the box centred
// unless that passes an edge.
TEST(Thumbnail, CropTable) {
    // A box of nullopt stands for a comparison without any region. The least width is 103 because
    // 64 rows at 16:10 need 102.4 columns.
    struct row {
        int w, h;
        std::optional<pixel_rect> box;
        pixel_rect want;
    } rows[] = {
        {1920, 1080, pixel_rect{960, 540, 1, 1}, {909, 508, 103, 64}},      // one pixel, centred
        {1920, 1080, pixel_rect{0, 0, 1, 1}, {0, 0, 103, 64}},              // at the top-left corner
        {1920, 1080, pixel_rect{1919, 1079, 1, 1}, {1817, 1016, 103, 64}},  // at the bottom-right corner
        {1920, 1080, pixel_rect{100, 500, 400, 10}, {0, 318, 600, 375}},    // a wide strip: 16:10 around it
        {1920, 1080, pixel_rect{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},     // the whole canvas changed
        {16, 16, pixel_rect{5, 6, 2, 2}, {0, 0, 16, 16}},                   // a canvas under 64 x 64
        {200, 4000, pixel_rect{20, 3900, 60, 40}, {0, 3888, 103, 64}},      // a long page, near its foot
        {640, 480, std::nullopt, {0, 0, 640, 480}},                         // no region: all of it
    };
    for (const row &r : rows) {
        pixel_rect got = thumbnail_crop(r.w, r.h, r.box);
        EXPECT_EQ(text(got), text(r.want)) << r.w << "x" << r.h << " " << (r.box ? text(*r.box) : "none");
    }
}

namespace {
// RGBA image, four bytes per pixel, of one opaque grey. The constructor fills all four channels
// with the grey and then sets each alpha to 255.
struct image {
    int w, h;
    std::vector<unsigned char> rgba;
    image(int w_, int h_, unsigned char grey) : w(w_), h(h_), rgba(size_t(w_) * size_t(h_) * 4, grey) {
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    }
    unsigned char *at(int x, int y) { return rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4; }
};
// Counts pixels of exactly 255,0,0. It steps by the thumbnail's own channel count, so it serves
// both RGB and RGBA results; white or blended pixels do not count.
int red_pixels(const thumbnail_pixels &t) {
    int n = 0;
    for (size_t i = 0; i + 2 < t.data.size(); i += size_t(t.channels))
        n += t.data[i] == 255 && t.data[i + 1] == 0 && t.data[i + 2] == 0;
    return n;
}
}  // namespace

TEST(Thumbnail, ScalesWithinTheBoxAndKeepsALonePixelRed) {
    // One marked pixel of a 1920 x 1080 grey canvas: the crop around it is
    // enlarged to 160 x 99, the pixel red over a few thumbnail pixels, the
    // rest the canvas's grey; opaque, so RGB.
    image img(1920, 1080, 200);
    std::vector<uint8_t> marks(size_t(1920) * 1080, 0);
    // The byte written here equals the last argument of the thumbnail_scale() call below; the
    // other marks stay 0.
    marks[size_t(540) * 1920 + 960] = 7;
    const pixel_rect crop = thumbnail_crop(1920, 1080, pixel_rect{960, 540, 1, 1});
    thumbnail_pixels t = thumbnail_scale(img.rgba.data(), 1920, 1080, crop, marks.data(), 7);
    EXPECT_EQ(t.width, 160);
    // The crop is 103 x 64, so at a width of 160 the height is 64 x 160 / 103 = 99.4, giving 99.
    EXPECT_EQ(t.height, 99);
    EXPECT_EQ(t.channels, 3);
    ASSERT_EQ(t.data.size(), size_t(160) * 99 * 3);
    const int red = red_pixels(t);
    // Each canvas pixel spans about 1.55 thumbnail pixels. The bounds allow a red patch from 3 x 3
    // to 4 x 4.
    EXPECT_GE(red, 9);   // its thumbnail pixel and those around it
    EXPECT_LE(red, 16);
    int grey = 0;
    for (size_t i = 0; i < t.data.size(); i += 3) grey += t.data[i] == 200 && t.data[i + 1] == 200 && t.data[i + 2] == 200;
    // Nothing may be left over: a blend of red and grey would be missing from both counts and fail
    // here.
    EXPECT_EQ(grey + red, 160 * 99);

    // Shrinking averages: a 320 x 200 image black left of column 161,
    // white from it, at half size; the thumbnail column that covers both
    // is their rounded mean. No marks: no red.
    image split(320, 200, 0);
    for (int y = 0; y < 200; y++)
        for (int x = 161; x < 320; x++) std::fill(split.at(x, y), split.at(x, y) + 3, 255);
    t = thumbnail_scale(split.rgba.data(), 320, 200, thumbnail_crop(320, 200, std::nullopt), nullptr, 0);
    ASSERT_EQ(t.width, 160);
    ASSERT_EQ(t.height, 100);
    // At half size thumbnail column n averages source columns 2n and 2n + 1. Column 79 takes 158
    // and 159, both black; column 80 takes 160 and 161, so (0 + 255) / 2 = 127.5 rounds to 128;
    // column 81 is all white.
    EXPECT_EQ(t.data[size_t(79) * 3], 0);
    EXPECT_EQ(t.data[size_t(80) * 3], 128);
    EXPECT_EQ(t.data[size_t(81) * 3], 255);
    EXPECT_EQ(red_pixels(t), 0);

    // A tiny image is enlarged at most 4 times, by the nearest pixel; a
    // transparent pixel keeps the alpha channel.
    image tiny(16, 16, 50);
    tiny.at(3, 2)[3] = 0;
    t = thumbnail_scale(tiny.rgba.data(), 16, 16, thumbnail_crop(16, 16, std::nullopt), nullptr, 0);
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 64);
    EXPECT_EQ(t.channels, 4);
    // Source pixel (3,2) becomes the 4 x 4 block at columns 12 to 15 and rows 8 to 11. Column 14
    // of row 9 lies inside it; the next line reads column 18, in the block of the opaque pixel to
    // its right.
    EXPECT_EQ(t.data[(size_t(2 * 4 + 1) * 64 + size_t(3 * 4 + 2)) * 4 + 3], 0);
    EXPECT_EQ(t.data[(size_t(2 * 4 + 1) * 64 + size_t(4 * 4 + 2)) * 4 + 3], 255);

    // A crop off the canvas gives nothing.
    EXPECT_EQ(thumbnail_scale(tiny.rgba.data(), 16, 16, pixel_rect{8, 8, 16, 16}, nullptr, 0).width, 0);
}

TEST(MaskGlobs, Table) {
    struct row {
        const char *glob, *path;
        bool match;
    };
    const row rows[] = {
        {"a.png", "a.png", true},
        {"a.png", "b/a.png", false},
        {"*.png", "a.png", true},
        {"*.png", "pages/a.png", false},  // * stays within a folder
        {"*", "a.png", true},
        {"*", "pages/a.png", false},
        {"pages/*.png", "pages/a.png", true},
        {"pages/*.png", "pages/sub/a.png", false},
        {"pages/**/*.png", "pages/a.png", true},  // **/ may match no folder
        {"pages/**/*.png", "pages/sub/a.png", true},
        {"pages/**/*.png", "pages/sub/deeper/a.png", true},
        {"pages/**/*.png", "other/pages/a.png", false},
        {"**/*.png", "a.png", true},
        {"**/*.png", "x/y/z.png", true},
        {"**", "x/y/z.png", true},
        {"pages/**", "pages/x/y.png", true},
        {"**.png", "x/y.png", true},
        {"?.png", "a.png", true},
        {"?.png", "ab.png", false},
        {"a?b.png", "a/b.png", false},  // ? stays within a folder
        {"*-mobile.png", "home-mobile.png", true},
        {"*-mobile.png", "home-desktop.png", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"", "", true},
        {"a.png", "A.png", false},  // case matters, as in the trees
        // "**/" matches no folder only where the "**" matches nothing;
        // once it has matched something, the '/' must follow.
        {"**/", "aaa", false},
        {"**/", "a/", true},
        {"x**/y", "xy", true},
        {"x**/y", "xay", false},
        {"x**/y", "xa/y", true},
        {"a/**/b", "a/xb", false},
    };
    for (const row &r : rows) EXPECT_EQ(glob_match(r.glob, r.path), r.match) << r.glob << " vs " << r.path;
    // The longest glob a masks file may hold, of every kind of star,
    // against a long path: matched by the states of the glob alone.
    std::string glob, path(4000, 'a');
    for (size_t i = 0; glob.size() + 3 <= kMaxGlobBytes; i++) glob += i % 2 ? "*a/" : "**/";
    path += "/b";
    // Such a glob can match only an empty path or one ending in '/', and this path ends in 'b'.
    // The matcher must rule out every way of sharing the letters among the stars, which would take
    // far too long by plain backtracking.
    EXPECT_FALSE(glob_match(glob, path));
    EXPECT_TRUE(glob_match("**/" + std::string(4000, '*') + "b", path));
}

TEST(MaskFile, ReadsRulesAndRefusesBadEntries) {
    TempDir dir;
    // The stream is a temporary, closed at the end of its statement, so the content is on disk
    // before the path is returned. Writing to the same name again replaces the old content, which
    // the loop over bad cases relies on.
    auto write = [&](const std::string &name, const std::string &content) {
        std::string path = dir.path(name);
        std::ofstream(path) << content;
        return path;
    };
    mask_file f;
    std::string error;
    std::string good = write("good.json",
                             R"({"version":1,"masks":[{"glob":"pages/**/*.png","rects":[{"x":0,"y":0,"width":10,"height":10}]},)"
                             R"({"glob":"*.png","rects":[{"x":-5,"y":3,"width":2,"height":1},{"x":1,"y":1,"width":1,"height":1}]}]})");
    ASSERT_TRUE(read_mask_file(good, &f, &error)) << error;
    ASSERT_EQ(f.rules.size(), 2u);
    EXPECT_EQ(masks_for(f, "pages/a.png").size(), 1u);
    // Only the second rule applies, and it brings both its rectangles.
    EXPECT_EQ(masks_for(f, "a.png").size(), 2u);
    EXPECT_EQ(masks_for(f, "other/a.png").size(), 0u);
    // The negative x comes back as written: reading a masks file does not clip, as no canvas size
    // is known yet.
    EXPECT_EQ(text(masks_for(f, "a.png")[0]), "-5,3 2x1");

    // `message` is a fragment that the error must contain, naming the entry at fault, such as
    // masks[1].rects[0], and what is wrong with it.
    struct bad {
        const char *content, *message;
    };
    const bad cases[] = {
        {"{", "not valid JSON"},
        {"[]", "the file: not a JSON object"},
        {R"({"version":1,"masks":[],"extra":1})", "the file: unknown key \"extra\""},
        {R"({"masks":[]})", "the file: \"version\" is missing"},
        {R"({"version":2,"masks":[]})", "\"version\": must be 1"},
        {R"({"version":1,"masks":{}})", "\"masks\": not a list"},
        {R"({"version":1,"masks":[{"rects":[]}]})", "masks[0]: \"glob\" is missing"},
        {R"({"version":1,"masks":[{"glob":"","rects":[]}]})", "masks[0]: \"glob\" must be a text"},
        {R"({"version":1,"masks":[{"glob":"a","rects":[],"color":"red"}]})", "masks[0]: unknown key \"color\""},
        {R"({"version":1,"masks":[{"glob":"a","rects":[]},{"glob":"b","rects":[{"x":0,"y":0,"width":0,"height":4}]}]})",
         "masks[1].rects[0]: \"width\" must be a whole number from 1"},
        {R"({"version":1,"masks":[{"glob":"a","rects":[{"x":0,"y":0,"width":4,"height":-4}]}]})",
         "masks[0].rects[0]: \"height\" must be a whole number from 1"},
        {R"({"version":1,"masks":[{"glob":"a","rects":[{"x":0.5,"y":0,"width":4,"height":4}]}]})",
         "masks[0].rects[0]: \"x\" must be a whole number"},
        {R"({"version":1,"masks":[{"glob":"a","rects":[{"x":0,"y":0,"w":4,"height":4}]}]})",
         "masks[0].rects[0]: unknown key \"w\""},
    };
    for (const bad &b : cases) {
        std::string path = write("bad.json", b.content);
        EXPECT_FALSE(read_mask_file(path, &f, &error)) << b.content;
        // Every refusal also names the option and the file, so a user can tell which file to
        // correct.
        EXPECT_NE(error.find("--masks '" + path + "': "), std::string::npos) << error;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
    // Nothing wrote none.json, so this is the case of a file that cannot be opened, reported apart
    // from one with bad content.
    EXPECT_FALSE(read_mask_file(dir.path("none.json"), &f, &error));
    EXPECT_NE(error.find("cannot read it"), std::string::npos) << error;
}

}  // namespace
