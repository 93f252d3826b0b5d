// The difference image's render pass against the rule written out as plain
// scalar code, for every one of the 2^24 colours and on each implementation
// the processor runs: the vector lanes must round exactly as the scalar
// double arithmetic does.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include "diff_render.h"

namespace {

// The rule: l = 0.299 R + 0.587 G + 0.114 B in double precision, left to
// right (this unit is built without contraction into fused multiply-adds),
// truncated; then trunc(l * 0.4 + 130.0), capped at 255.
uint8_t reference_grey(int r, int g, int b) {
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    const int l = (int)luma;
    const int grey = (int)(l * 0.4 + 130.0);
    return (uint8_t)(grey > 255 ? 255 : grey);
}

using render_fn = void(unsigned char *, const unsigned char *, uint64_t) noexcept;

struct Implementation {
    const char *name;
    render_fn *render;
    bool available;
};

void PrintTo(const Implementation &impl, std::ostream *os) {
    *os << impl.name;
}

std::vector<Implementation> implementations() {
    return {{"sse2", render_diff_sse2, true},
            {"avx2", render_diff_avx2, render_diff_avx2_available()},
            {"dispatch", render_diff, true}};
}

class RenderDiff : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override {
        if (!GetParam().available) GTEST_SKIP() << "the processor has no " << GetParam().name;
    }
};

// All 2^24 colours, one red value (65536 pixels) at a time, each paired
// with a second pixel within the tolerance (so it matches) and with one
// just beyond it (so it is red). Under valgrind, whose emulation of the
// vector units is what is being checked there, every 15th red value is
// enough: the full sweep would take minutes.
TEST_P(RenderDiff, EveryColourGetsTheRulesGrey) {
    const int red_step = RUNNING_ON_VALGRIND ? 15 : 1;
    const uint64_t n = 65536;
    std::vector<unsigned char> a(n * 4), near(n * 4), far(n * 4), out(n * 4);
    int wrong = 0;
    for (int red = 0; red < 256; red += red_step) {
        for (uint64_t i = 0; i < n; i++) {
            const int g = (int)(i >> 8), b = (int)(i & 255), alpha = (int)((i * 37) & 255);
            const unsigned char px[4] = {(unsigned char)red, (unsigned char)g, (unsigned char)b, (unsigned char)alpha};
            memcpy(&a[i * 4], px, 4);
            // Within the tolerance: up to 2 in either direction, a channel
            // picked by the pixel's index (clamped at 0 and 255).
            const int c = (int)(i % 4), up = (i / 4) % 2 == 0;
            memcpy(&near[i * 4], px, 4);
            near[i * 4 + c] = (unsigned char)(up ? (px[c] > 253 ? px[c] - 2 : px[c] + 2) : (px[c] < 2 ? px[c] + 2 : px[c] - 2));
            memcpy(&far[i * 4], px, 4);
            far[i * 4 + c] = (unsigned char)(up ? (px[c] > 252 ? px[c] - 3 : px[c] + 3) : (px[c] < 3 ? px[c] + 3 : px[c] - 3));
        }
        out = a;
        GetParam().render(out.data(), near.data(), n);
        for (uint64_t i = 0; i < n && wrong < 10; i++) {
            const uint8_t grey = reference_grey(a[i * 4], a[i * 4 + 1], a[i * 4 + 2]);
            const unsigned char want[4] = {grey, grey, grey, 255};
            if (memcmp(&out[i * 4], want, 4) != 0) {
                ADD_FAILURE() << "colour (" << +a[i * 4] << "," << +a[i * 4 + 1] << "," << +a[i * 4 + 2]
                              << "): got " << +out[i * 4] << "," << +out[i * 4 + 1] << "," << +out[i * 4 + 2]
                              << "," << +out[i * 4 + 3] << ", want grey " << +grey;
                wrong++;
            }
        }
        out = a;
        GetParam().render(out.data(), far.data(), n);
        for (uint64_t i = 0; i < n && wrong < 10; i++) {
            const unsigned char red_px[4] = {255, 0, 0, 255};
            if (memcmp(&out[i * 4], red_px, 4) != 0) {
                ADD_FAILURE() << "pixel " << i << " of red " << red << " differs by 3 but is not red";
                wrong++;
            }
        }
    }
}

// Every length from 0 to 40 at every start offset within a vector, mixed
// differing and matching pixels: the vector body and the padded tail cover
// exactly the n pixels and leave the bytes around them alone.
TEST_P(RenderDiff, EveryLengthAndOffsetRendersExactlyItsPixels) {
    const int guard = 16;
    for (int offset = 0; offset < 8; offset++) {
        for (uint64_t n = 0; n <= 40; n++) {
            std::vector<unsigned char> a((offset + n + guard) * 4), r(a.size());
            for (size_t k = 0; k < a.size(); k++) {
                a[k] = (unsigned char)(k * 151 + n * 7 + 3);
                r[k] = (unsigned char)(a[k] + (k % 11 == 0 ? 3 : k % 5 == 0 ? 254 : 0));
            }
            std::vector<unsigned char> out = a;
            GetParam().render(out.data() + offset * 4, r.data() + offset * 4, n);
            for (size_t p = 0; p < a.size() / 4; p++) {
                const unsigned char *x = &a[p * 4], *y = &r[p * 4];
                unsigned char want[4];
                if (p < (size_t)offset || p >= offset + n) {
                    memcpy(want, x, 4);
                } else {
                    int largest = 0;
                    for (int c = 0; c < 4; c++) largest = std::max(largest, std::abs(x[c] - y[c]));
                    const uint8_t grey = reference_grey(x[0], x[1], x[2]);
                    const unsigned char red_px[4] = {255, 0, 0, 255}, grey_px[4] = {grey, grey, grey, 255};
                    memcpy(want, largest > 2 ? red_px : grey_px, 4);
                }
                ASSERT_EQ(memcmp(&out[p * 4], want, 4), 0) << "offset " << offset << ", length " << n << ", pixel " << p;
            }
        }
    }
}

// Both images the same buffer (two byte-identical files are decoded once):
// every pixel matches and is rendered in place.
TEST_P(RenderDiff, OneBufferAsBothImagesIsAllGrey) {
    std::vector<unsigned char> a(4 * 37);
    for (size_t k = 0; k < a.size(); k++) a[k] = (unsigned char)(k * 89 + 1);
    const std::vector<unsigned char> before = a;
    GetParam().render(a.data(), a.data(), 37);
    for (size_t p = 0; p < 37; p++) {
        const uint8_t grey = reference_grey(before[p * 4], before[p * 4 + 1], before[p * 4 + 2]);
        const unsigned char want[4] = {grey, grey, grey, 255};
        EXPECT_EQ(memcmp(&a[p * 4], want, 4), 0) << "pixel " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, RenderDiff, ::testing::ValuesIn(implementations()),
                         [](const ::testing::TestParamInfo<Implementation> &info) { return std::string(info.param.name); });

}  // namespace
