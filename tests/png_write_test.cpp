// The PNG writer against stb_image_write: the same bytes for every kind of
// image, and a valid PNG where the writer leaves stb's limits behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fixtures.h"
#include "ovimar.h"
#include "png_write.h"

namespace {

void append(void *context, void *data, int size) {
    std::vector<uint8_t> *out = (std::vector<uint8_t> *)context;
    out->insert(out->end(), (uint8_t *)data, (uint8_t *)data + size);
}

std::vector<uint8_t> encode(const Image &img, const png_write_limits &limits = kPngWriteLimits) {
    std::vector<uint8_t> out;
    EXPECT_EQ(png_encode_rgba_limited(&limits, append, &out, img.width, img.height, img.px.data()), 1);
    return out;
}

// A small deterministic generator for the pixel patterns.
struct Lcg {
    uint32_t state;
    uint8_t next() {
        state = state * 1664525u + 1013904223u;
        return (uint8_t)(state >> 24);
    }
};

Image generated(int w, int h, const std::function<Rgba(int x, int y, Lcg &rng)> &pixel) {
    Image img(w, h, {0, 0, 0, 0});
    Lcg rng = {12345};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.set(x, y, pixel(x, y, rng));
    return img;
}

Image noise(int w, int h) {
    return generated(w, h, [](int, int, Lcg &r) { return Rgba{r.next(), r.next(), r.next(), r.next()}; });
}

// Bytes from a tiny alphabet: every 3-byte prefix recurs constantly, so the
// buckets fill and trim all the time and many candidates tie.
Image few_values(int w, int h, int values) {
    return generated(w, h, [values](int, int, Lcg &r) {
        auto v = [&] { return (uint8_t)(r.next() % values * 40); };
        return Rgba{v(), v(), v(), 255};
    });
}

// Flat fields, gradients, a panel and lines of "text": a screenshot's mix
// of long runs and short repeats.
Image screenshot_like(int w, int h) {
    return generated(w, h, [](int x, int y, Lcg &r) {
        if (y < 12) return Rgba{40, 44, 52, 255};
        if (x > 20 && x < 180 && y > 30 && y < 150) {
            const bool glyph = (y % 12) < 7 && (x % 9) < 6 && ((x / 9 + y / 12) % 5) != 0;
            return glyph ? Rgba{60, 60, 70, 255} : Rgba{246, 246, 246, 255};
        }
        const uint8_t jitter = (uint8_t)(r.next() & 1);
        return Rgba{(uint8_t)(x / 2 + jitter), (uint8_t)(y + 40), (uint8_t)(200 - y / 2), 255};
    });
}

// The library's own difference image of two images (written as BMP, which
// the PNG writer takes no part in).
Image library_diff(const Image &a, const Image &b) {
    TempDir tmp;
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    EXPECT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), tmp.path("d.bmp").c_str()), 1);
    return decode(tmp.path("d.bmp"));
}

struct Case {
    const char *name;
    std::function<Image()> make;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        {"1x1 opaque", [] { return Image(1, 1, {200, 10, 30, 255}); }},
        {"1x1 transparent black", [] { return Image(1, 1, {0, 0, 0, 0}); }},
        {"1x300 column", [] { return noisy_image(1, 300, 1); }},
        {"300x1 row", [] { return noisy_image(300, 1, 2); }},
        {"2x2 noise", [] { return noise(2, 2); }},
        {"3x1 (no 3-byte hash position)", [] { return Image(3, 1, {1, 2, 3, 4}); }},
        {"7x5 noisy gradient", [] { return noisy_image(7, 5, 3); }},
        {"13x9 noisy gradient", [] { return noisy_image(13, 9, 4); }},
        {"17x33 noisy gradient", [] { return noisy_image(17, 33, 5); }},
        {"250x40 noisy gradient", [] { return noisy_image(250, 40, 6); }},
        {"64x64 white", [] { return Image(64, 64, {255, 255, 255, 255}); }},
        {"500x100 grey", [] { return Image(500, 100, {180, 180, 180, 255}); }},
        {"255x255 gradients",
         [] { return generated(255, 255, [](int x, int y, Lcg &) {
                  return Rgba{(uint8_t)x, (uint8_t)y, (uint8_t)(x + y), (uint8_t)(255 - x)}; }); }},
        {"200x150 two-valued bytes", [] { return few_values(200, 150, 2); }},
        {"150x150 four-valued bytes", [] { return few_values(150, 150, 4); }},
        {"200x200 screenshot-like", [] { return screenshot_like(200, 200); }},
        {"300x300 photo-like (past the 32 KiB window)", [] { return noisy_image(300, 300, 7); }},
        {"1x30000 column (past the window)", [] { return noisy_image(1, 30000, 8); }},
        {"40x40 noise (stored block)", [] { return noise(40, 40); }},
        {"150x120 noise (several stored blocks)", [] { return noise(150, 120); }},
        {"noise above a flat band (compressed, barely)",
         [] { return generated(120, 100, [](int, int y, Lcg &r) {
                  return y < 88 ? Rgba{r.next(), r.next(), r.next(), r.next()} : Rgba{9, 9, 9, 9}; }); }},
        {"repeats 20 KiB apart (distance extra bits)",
         [] { return generated(1024, 40, [](int x, int y, Lcg &) {
                  return Rgba{(uint8_t)(x * 7 + y % 5), (uint8_t)(x * 13), (uint8_t)(x >> 2), 255}; }); }},
        {"library diff of a photo-like pair",
         [] { return library_diff(noisy_image(180, 120, 9), noisy_image(180, 120, 10)); }},
        {"library diff of screenshots",
         [] {
             Image b = screenshot_like(200, 160);
             for (int y = 40; y < 60; y++)
                 for (int x = 30; x < 120; x++) b.set(x, y, {200, 60, 60, 255});
             return library_diff(screenshot_like(200, 160), b);
         }},
    };
    return table;
}

TEST(PngWrite, SameBytesAsStbImageWrite) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const Image img = c.make();
        ASSERT_GT(img.width, 0);
        const std::vector<uint8_t> want = stb_png_bytes(img.width, img.height, img.px.data());
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(encode(img) == want) << "sizes " << encode(img).size() << " and " << want.size();
    }
}

TEST(PngWrite, SameBytesAsStbForARealPhoto) {
    const char *path = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
    struct stat st;
    if (stat(path, &st) != 0) GTEST_SKIP() << "no mate-backgrounds photo";
    const Image photo = decode(path);
    ASSERT_GT(photo.width, 640);
    Image crop(640, 360, {0, 0, 0, 0});
    for (int y = 0; y < crop.height; y++)
        memcpy(&crop.px[(size_t)y * crop.width * 4], &photo.px[((size_t)(y + 1400) * photo.width + 2500) * 4],
               (size_t)crop.width * 4);
    EXPECT_TRUE(encode(crop) == stb_png_bytes(crop.width, crop.height, crop.px.data()));
}

// ovimar_diff writes exactly what stb would have written for the image.
TEST(PngWrite, DiffOutputIsStbsPng) {
    TempDir tmp;
    Image b = noisy_image(97, 61, 11);
    for (int x = 0; x < 97; x++) b.set(x, 30, {0, 0, 255, 255});
    write_png(tmp.path("a.png"), noisy_image(97, 61, 11));
    write_png(tmp.path("b.png"), b);
    const std::string a_path = tmp.path("a.png"), b_path = tmp.path("b.png");
    ASSERT_EQ(ovimar_diff(a_path.c_str(), b_path.c_str(), tmp.path("d.png").c_str()), 1);
    ASSERT_EQ(ovimar_diff(a_path.c_str(), b_path.c_str(), tmp.path("d.bmp").c_str()), 1);
    const Image pixels = decode(tmp.path("d.bmp"));
    EXPECT_TRUE(read_bytes(tmp.path("d.png")) == stb_png_bytes(pixels.width, pixels.height, pixels.px.data()));
}

TEST(PngWrite, RefusesEmptySizes) {
    std::vector<uint8_t> out;
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(png_encode_rgba(append, &out, 0, 1, px), 0);
    EXPECT_EQ(png_encode_rgba(append, &out, 1, 0, px), 0);
    EXPECT_EQ(png_encode_rgba(append, &out, -1, -1, px), 0);
    EXPECT_TRUE(out.empty());
}

// The match finder renumbers its positions every 2 GiB; renumbering every
// 70000 bytes must change nothing, whatever the data.
TEST(PngWrite, RenumberingPositionsKeepsTheBytes) {
    const png_write_limits often = {kPngWriteLimits.idat_limit, 70000};
    const Image images[] = {noisy_image(300, 300, 12), few_values(250, 200, 3), screenshot_like(200, 400)};
    for (const Image &img : images) {
        EXPECT_TRUE(encode(img, often) == stb_png_bytes(img.width, img.height, img.px.data()));
    }
}

std::vector<uint8_t> zlib_of(const std::vector<uint8_t> &data, const png_write_limits &limits = kPngWriteLimits) {
    uint64_t len = 0;
    unsigned char *z = png_zlib_compress(&limits, data.data(), data.size(), &len);
    std::vector<uint8_t> out;
    if (z != nullptr) out.assign(z, z + len);
    free(z);
    return out;
}

// Zeros with a few planted byte strings: the runs of zeros compress to
// matches, each planted string starts after a match, so its bytes are
// literals whose positions enter the table.
struct Planted {
    std::vector<uint8_t> data;
    void put(size_t at, std::initializer_list<uint8_t> bytes) {
        if (data.size() < at + bytes.size() + 300) data.resize(at + bytes.size() + 300, 0);
        std::copy(bytes.begin(), bytes.end(), data.begin() + (long)at);
    }
};

// The deflate stream's own corner cases, on bytes handed straight to both
// compressors.
TEST(PngWrite, DeflateCornersAsStb) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    for (size_t n = 0; n <= 40; n++) {
        // Distinct bytes of 9-bit codes: from 23 to 30 bytes the compressed
        // stream is exactly as long as the stored one (stb keeps it), from
        // 31 on it is longer.
        std::vector<uint8_t> high(n);
        for (size_t k = 0; k < n; k++) high[k] = (uint8_t)(144 + k * 3 % 112);
        inputs.push_back({"high bytes, length " + std::to_string(n), high});
    }
    // A string again exactly 32767 bytes later is in the window, 32768 not.
    for (size_t distance = 32765; distance <= 32770; distance++) {
        Planted p;
        p.put(1000, {11, 22, 33, 44, 55, 66});
        p.put(1000 + distance, {11, 22, 33, 44, 55, 66});
        inputs.push_back({"repeat at distance " + std::to_string(distance), p.data});
    }
    // A 3-byte match at i, and at i + 1 a longer one whose distance is 32767,
    // 32768 or 32769 (only the first may take the lazy step).
    for (size_t distance = 32766; distance <= 32769; distance++) {
        Planted p;
        p.put(5000, {22, 33, 44, 55, 66, 77, 88});
        const size_t i = 5000 + distance - 1;
        p.put(i - 700, {9, 22, 33, 99});
        p.put(i, {9, 22, 33, 44, 55, 66, 77, 88});
        inputs.push_back({"lazy candidate at distance " + std::to_string(distance), p.data});
    }
    // Matches capped at 258 bytes, and the last bytes that the hash never sees.
    for (size_t n : {4, 5, 6, 7, 100, 257, 258, 259, 260, 261, 262, 520}) inputs.push_back({"zeros " + std::to_string(n), std::vector<uint8_t>(n, 0)});
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.first);
        EXPECT_EQ(zlib_of(in.second), stb_zlib_bytes(in.second));
    }
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok;
};

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Splits a PNG into its chunks (empty when the structure is broken).
std::vector<Chunk> chunks(const std::vector<uint8_t> &png) {
    std::vector<Chunk> out;
    if (png.size() < 8 || memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return {};
    for (size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) return {};
        const uint32_t len = be32(&png[at]);
        if (png.size() - at - 12 < len) return {};
        const uint32_t crc = (uint32_t)crc32(0, &png[at + 4], len + 4);
        out.push_back({std::string((const char *)&png[at + 4], 4),
                       std::vector<uint8_t>(&png[at + 8], &png[at + 8 + len]), crc == be32(&png[at + 8 + len])});
        at += 12 + len;
    }
    return out;
}

// A zlib stream over 2^31 - 1 bytes does not fit one chunk: it goes over
// several IDAT chunks, which together hold stb's stream. Shown here with
// chunks of at most 1000 bytes, on a compressed and a stored stream.
TEST(PngWrite, LongStreamsSplitOverIdatChunks) {
    const png_write_limits small = {1000, kPngWriteLimits.renumber_interval};
    for (const Image &img : {noisy_image(120, 90, 13), noise(60, 50)}) {
        const std::vector<uint8_t> split = encode(img, small);
        const std::vector<Chunk> got = chunks(split), want = chunks(stb_png_bytes(img.width, img.height, img.px.data()));
        ASSERT_EQ(want.size(), 3u);
        ASSERT_GT(got.size(), 4u);
        std::vector<uint8_t> stream;
        EXPECT_EQ(got.front().type, "IHDR");
        EXPECT_EQ(got.front().data, want.front().data);
        EXPECT_EQ(got.back().type, "IEND");
        for (size_t k = 1; k + 1 < got.size(); k++) {
            EXPECT_EQ(got[k].type, "IDAT");
            EXPECT_LE(got[k].data.size(), 1000u);
            EXPECT_TRUE(got[k].crc_ok);
            stream.insert(stream.end(), got[k].data.begin(), got[k].data.end());
        }
        EXPECT_EQ(stream, want[1].data);
        const Image back = decode_bytes(split);
        EXPECT_EQ(back.width, img.width);
        EXPECT_EQ(back.px, img.px);
    }
}

}  // namespace
