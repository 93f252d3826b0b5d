// Size limits of the output formats, decided before any file is opened, and
// the BMP height that stb's reader cannot take. Both are tested at their
// seams: canvases near 2 GiB are too large to build in a test.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stb_glue.h"

TEST(Limits, WhichCanvasEachFormatHolds) {
    struct Case {
        image_format format;
        int w, h;
        bool holds;
    } cases[] = {
        {FORMAT_JPEG, 65535, 1, true},
        {FORMAT_JPEG, 1, 65535, true},
        {FORMAT_JPEG, 65536, 1, false},  // 16-bit sides
        {FORMAT_JPEG, 1, 65536, false},
        {FORMAT_JPEG, 70000, 2, false},
        {FORMAT_JPEG, 65535, 8191, true},  // 2,147,188,740 bytes of pixels
        {FORMAT_JPEG, 65535, 8193, false},  // past INT_MAX: the encoder's pixel offsets
        {FORMAT_JPEG, 65535, 65535, false},
        {FORMAT_BMP, 23170, 23170, true},  // 2,147,395,600 + 122 header bytes
        {FORMAT_BMP, 23171, 23171, false},
        {FORMAT_BMP, 536870881, 1, true},  // 2^31 - 2 bytes with the headers
        {FORMAT_BMP, 536870882, 1, false},
        {FORMAT_BMP, 1, INT_MAX, false},
        {FORMAT_BMP, 16777216, 1, true},
        {FORMAT_PNG, 1, 1, true},
        {FORMAT_JPEG, 0, 5, false},
        {FORMAT_BMP, 5, 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format_holds_canvas(c.format, c.w, c.h), c.holds) << c.format << " " << c.w << " x " << c.h;
    }
}

namespace {

// A 54-byte header of a 24-bit BMP that declares a size, with no pixels.
std::vector<unsigned char> bmp_header(uint32_t info_size, uint32_t w, uint32_t h) {
    std::vector<unsigned char> b(54, 0);
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, info_size);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = 24;
    return b;
}

std::string reason_of(unsigned char *pixels) {
    free(pixels);
    if (pixels != nullptr) return "decoded";
    const char *reason = stb_decode_failure();
    return reason ? reason : "(none)";
}

}  // namespace

TEST(Limits, ABmpHeightOfMinus2To31IsCorruptWhereverItIsRead) {
    struct Case {
        uint32_t info_size, height;
        const char *reason;
    } cases[] = {
        {40, 0x80000000u, "Corrupt BMP"},
        {56, 0x80000000u, "Corrupt BMP"},
        {108, 0x80000000u, "Corrupt BMP"},
        {124, 0x80000000u, "Corrupt BMP"},
        // One row fewer is a top-down image of 2^31 - 1 rows: too large.
        {40, 0x80000001u, "Very large image (corrupt?)"},
        // An unknown header size is no BMP to stb.
        {41, 0x80000000u, "Image not of any known type, or corrupt"},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> file = bmp_header(c.info_size, 16, c.height);
        int w = 0, h = 0;
        EXPECT_EQ(reason_of(stb_decode_bytes(file.data(), file.size(), &w, &h)), c.reason)
            << c.info_size << " " << c.height;
        // From a stream, as files that cannot be sized are read.
        FILE *stream = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(reason_of(stb_decode_stream(stream, &w, &h)), c.reason) << c.info_size << " " << c.height;
        fclose(stream);
    }
}
