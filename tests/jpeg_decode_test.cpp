// The fast JPEG path against the separate reference stb_image, on generated
// tables (tests/jpeg_files.h) and every JPEG in the tree: the library's
// decode of the bytes (fast path, else stb) must give stb's pixels, size
// and failure reason, and the fast path itself, wherever it takes a file,
// stb's pixels, size and channel count. Each file runs at every SIMD level
// the processor has, and each test records which path decoded each file.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_files.h"
#include "internal.h"
#include "jpeg_decode.h"
#include "jpeg_files.h"
#include "large_alloc.h"
#include "decode_outcome.h"
#include "reference_stb.h"
#include "stb_glue.h"

namespace {

const char *level_name(jpeg_simd_level level) {
    return level == JPEG_SIMD_SSE2 ? "SSE2" : level == JPEG_SIMD_AVX2 ? "AVX2" : "best";
}

std::vector<jpeg_simd_level> simd_levels() {
    std::vector<jpeg_simd_level> levels;
    for (jpeg_simd_level level : {JPEG_SIMD_SSE2, JPEG_SIMD_AVX2}) {
        jpeg_fast_set_simd(level);
        if (jpeg_fast_simd() == level) levels.push_back(level);
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
    return levels;
}

struct Tally {
    size_t files = 0, fast = 0, fast_expected = 0, fast_expected_taken = 0;
    std::vector<std::string> faults;
    void fault(const std::string &s) {
        if (faults.size() < 20) faults.push_back(s);
    }
    std::string text() const {
        std::string s;
        for (const std::string &f : faults) s += "\n  " + f;
        return s;
    }
};

// Under valgrind and the sanitizers: a third of the sizes and qualities,
// the best SIMD level only for the cuts and flips, half the flips.
bool quick() {
    const char *q = getenv("OVIMAR_QUICK_TESTS");
    return q != nullptr && q[0] != '\0' && q[0] != '0';
}

void check(const std::string &name, const Bytes &file, JpegPath path, Tally &tally, bool every_level = true) {
    static const std::vector<jpeg_simd_level> all_levels = simd_levels();
    const std::vector<jpeg_simd_level> levels =
        every_level ? all_levels : std::vector<jpeg_simd_level>{all_levels.back()};
    const Outcome want = by_reference(file);
    bool taken_once = false;
    for (jpeg_simd_level level : levels) {
        jpeg_fast_set_simd(level);
        const std::string where = name + " [" + level_name(level) + "]: ";
        const Outcome lib = by_library(file);
        if (!same(lib, want, false)) tally.fault(where + "library " + describe(lib, want) + "; stb " + describe(want, lib));
        bool taken = false;
        const Outcome fast = by_fast_path(jpeg_fast_decode, file, &taken);
        if (taken && !same(fast, want, true))
            tally.fault(where + "fast path " + describe(fast, want) + "; stb " + describe(want, fast));
        if (path == JPEG_FAST && !taken) tally.fault(where + "left to stb (stb: " + describe(want, want) + ")");
        if (path == JPEG_STB && taken) tally.fault(where + "taken by the fast path");
        taken_once = taken_once || taken;
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
    tally.files++;
    if (taken_once) tally.fast++;
    if (path == JPEG_FAST) {
        tally.fast_expected++;
        if (taken_once) tally.fast_expected_taken++;
    }
}

bool is_jpeg(const Bytes &b) {
    return b.size() >= 2 && b[0] == 0xff && b[1] == 0xd8;
}

class JpegDecode : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(jpeg_tools_available()) << "cjpeg and jpegtran (libjpeg-turbo-progs) are needed: scripts/setup.sh --tests";
    }
};

}  // namespace

// Every valid generated file of the kinds the fast path knows must decode
// on it (so a path that left everything to stb would fail here), and the
// rest must be left to stb.
TEST_F(JpegDecode, TableOfFilesDecodesAsStb) {
    Tally tally;
    const std::vector<JpegCase> table = jpeg_table(quick());
    for (const JpegCase &c : table) check(c.name, c.bytes, c.path, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GE(tally.files, quick() ? 100u : 300u);
    EXPECT_GE(tally.fast_expected_taken * 10, tally.fast_expected * 9);
    EXPECT_GE(tally.fast * 10, tally.files * 9);
}

TEST_F(JpegDecode, AnomaliesDecodeAsStb) {
    Tally tally;
    const std::vector<JpegCase> cases = jpeg_anomalies();
    for (const JpegCase &c : cases) check(c.name, c.bytes, c.path, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GE(tally.files, 50u);
}

// Every cut of a few small files (truncated downloads), and bytes of their
// entropy data with one bit, the top bit and all bits flipped (corrupt
// codes, new markers, stuffing broken), and of their headers with the low
// and top bits flipped.
TEST_F(JpegDecode, EveryCutAndByteFlipDecodesAsStb) {
    Tally tally;
    const std::vector<JpegCase> files = jpeg_small_files();
    ASSERT_FALSE(files.empty());
    for (size_t i = 0; i < files.size(); i += quick() ? 2 : 1) {
        const JpegCase &c = files[i];
        for (size_t cut = 0; cut < c.bytes.size(); cut++)
            check(c.name + " cut at " + std::to_string(cut), Bytes(c.bytes.begin(), c.bytes.begin() + cut),
                  JPEG_EITHER, tally, !quick());
        for (size_t at = 2; at < c.bytes.size(); at++) {
            for (uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                if (quick() && (mask == 0x10 || mask == 0xFF)) continue;
                Bytes b = c.bytes;
                b[at] ^= mask;
                check(c.name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask), b, JPEG_EITHER, tally,
                      !quick());
            }
        }
    }
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GT(tally.fast, tally.files / 4);
}

TEST_F(JpegDecode, JpegFilesOfTheTreeDecodeAsStb) {
    Tally tally;
    std::vector<HostileFile> files = hostile_files();
    for (const HostileFile &f : format_variants()) files.push_back(f);
    for (const HostileFile &f : layout_files()) files.push_back(f);
    for (const HostileFile &f : files) {
        if (!f.undefined_in_stb && is_jpeg(f.bytes)) check(f.name, f.bytes, JPEG_EITHER, tally);
    }
    const std::filesystem::path samples = OVIMAR_SAMPLES_DIR;
    for (const std::filesystem::path &dir : {samples, samples.parent_path() / "fuzz" / "regressions"}) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const Bytes b = read_bytes(entry.path().string());
            if (is_jpeg(b)) check(entry.path().filename().string(), b, JPEG_EITHER, tally);
        }
    }
    // What stb_image_write makes of a photo-like image (the library's own
    // JPEG difference images).
    TempDir tmp;
    write_jpeg(tmp.path("stb.jpg"), noisy_image(203, 117, 5), 90);
    check("stb-written", read_bytes(tmp.path("stb.jpg")), JPEG_FAST, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GE(tally.fast, 1u);
}

// The vector colour conversion against the scalar one (stb's formula, which
// its SSE2 version matches) on every Y, Cb and Cr.
TEST(JpegColour, VectorConversionMatchesScalarOnEveryInput) {
    std::vector<unsigned char> y(256 * 256), cb(256 * 256), cr(256 * 256);
    std::vector<unsigned char> row(256 * 256 * 4), one(4);
    for (jpeg_simd_level level : simd_levels()) {
        jpeg_fast_set_simd(level);
        size_t faults = 0;
        for (int luma = 0; luma < 256; luma++) {
            for (int i = 0; i < 256 * 256; i++) {
                y[i] = (unsigned char)luma;
                cb[i] = (unsigned char)(i >> 8);
                cr[i] = (unsigned char)i;
            }
            jpeg_fast_ycbcr_row(row.data(), y.data(), cb.data(), cr.data(), 256 * 256);
            for (int i = 0; i < 256 * 256; i++) {
                jpeg_fast_ycbcr_row(one.data(), &y[i], &cb[i], &cr[i], 1);
                if (memcmp(one.data(), &row[4 * (size_t)i], 4) != 0 && faults++ < 5)
                    ADD_FAILURE() << level_name(level) << ": Y " << luma << " Cb " << (i >> 8) << " Cr " << (i & 255);
            }
        }
        EXPECT_EQ(faults, 0u) << level_name(level);
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
}

// A block without AC coefficients is written from its DC term: the bytes
// must be the IDCT's for every DC value (16-bit saturation included), at
// every level.
TEST(JpegIdct, DcOnlyBlocksMatchTheIdctForEveryValue) {
    alignas(32) short coeff[64] = {};
    unsigned char out[64];
    for (jpeg_simd_level level : simd_levels()) {
        jpeg_fast_set_simd(level);
        size_t faults = 0;
        for (int dc = -32768; dc <= 32767; dc++) {
            coeff[0] = (short)dc;
            jpeg_fast_idct(coeff, out);
            const unsigned char want = jpeg_fast_dc_only_pixel((short)dc);
            for (int i = 0; i < 64; i++)
                if (out[i] != want && faults++ < 5)
                    ADD_FAILURE() << level_name(level) << ": DC " << dc << " byte " << i << " is " << (int)out[i]
                                  << ", the shortcut gives " << (int)want;
        }
        EXPECT_EQ(faults, 0u);
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
}

// The AVX2 IDCT, two blocks at a time, against the SSE2 one (stb's, lane for
// lane) on blocks of extreme coefficients, where 16-bit sums wrap and
// results saturate.
TEST(JpegIdct, Avx2MatchesSse2OnExtremeBlocks) {
    const std::vector<jpeg_simd_level> levels = simd_levels();
    if (levels.back() != JPEG_SIMD_AVX2) GTEST_SKIP() << "no AVX2";
    uint32_t state = 12345;
    alignas(32) short coeff[64];
    unsigned char sse2[64], avx2[64];
    size_t faults = 0;
    for (int n = 0; n < 200000; n++) {
        for (short &c : coeff) {
            state = state * 1664525u + 1013904223u;
            const int kind = (int)(state >> 29);
            c = kind == 0 ? 32767 : kind == 1 ? -32768 : kind < 4 ? (short)(state >> 8) : kind < 6 ? (short)((int)(state >> 20) - 2048) : 0;
        }
        jpeg_fast_set_simd(JPEG_SIMD_SSE2);
        jpeg_fast_idct(coeff, sse2);
        jpeg_fast_set_simd(JPEG_SIMD_AVX2);
        jpeg_fast_idct(coeff, avx2);
        if (memcmp(sse2, avx2, 64) != 0 && faults++ < 5) ADD_FAILURE() << "block " << n << " differs";
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
    EXPECT_EQ(faults, 0u);
}

// Through files, as the library reads them: the same as stb's file loader,
// failures with the same message.
TEST_F(JpegDecode, FilesDecodeAsTheFileLoader) {
    TempDir tmp;
    const std::string path = tmp.path("file.jpg");
    std::vector<JpegCase> cases = jpeg_anomalies();
    for (const JpegCase &c : jpeg_small_files()) {
        cases.push_back(c);
        cases.push_back({c.name + " cut", Bytes(c.bytes.begin(), c.bytes.begin() + c.bytes.size() / 2), JPEG_EITHER});
    }
    for (const JpegCase &c : cases) {
        write_bytes(path, c.bytes);
        int w = 0, h = 0, rw = 0, rh = 0;
        unsigned char *got = load_rgba(path.c_str(), &w, &h);
        const std::string message = got ? "" : ovimar_last_error();
        unsigned char *want = reference_load(path.c_str(), &rw, &rh);
        const std::string want_message =
            want ? "" : "Failed to load '" + path + "': " + reason_text(reference_failure_reason());
        ASSERT_EQ(got != nullptr, want != nullptr) << c.name << ": " << message << want_message;
        if (got) {
            EXPECT_EQ(w, rw) << c.name;
            EXPECT_EQ(h, rh) << c.name;
            EXPECT_EQ(memcmp(got, want, (size_t)w * h * 4), 0) << c.name;
        } else {
            EXPECT_EQ(message, want_message) << c.name;
        }
        large_free(got);
        free(want);
    }
}
