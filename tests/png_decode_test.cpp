// The fast PNG path against the separate reference stb_image, on every PNG
// in the tree and on generated tables (tests/png_files.h): the library's
// decode of the bytes (fast path, else stb) must give stb's pixels, size
// and failure reason, and the fast path itself, wherever it takes a file,
// stb's pixels, size and channel count. Each file runs at every SIMD level
// the processor has.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_files.h"
#include "internal.h"
#include "large_alloc.h"
#include "png_decode.h"
#include "png_files.h"
#include "decode_outcome.h"
#include "reference_stb.h"
#include "stb_glue.h"

namespace {

const char *level_name(png_simd_level level) {
    switch (level) {
        case PNG_SIMD_SSE2: return "SSE2";
        case PNG_SIMD_SSSE3: return "SSSE3";
        case PNG_SIMD_AVX2: return "AVX2";
        default: return "best";
    }
}

// The levels this processor runs.
std::vector<png_simd_level> simd_levels() {
    std::vector<png_simd_level> levels;
    for (png_simd_level level : {PNG_SIMD_SSE2, PNG_SIMD_SSSE3, PNG_SIMD_AVX2}) {
        png_fast_set_simd(level);
        if (png_fast_simd() == level) levels.push_back(level);
    }
    png_fast_set_simd(PNG_SIMD_BEST);
    return levels;
}

struct Tally {
    size_t files = 0, fast = 0;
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

// Under valgrind and the sanitizers, a third of the widths and, for the
// cuts and flips, the best SIMD level only, half the files and half the
// flips (see scripts/test.sh).
bool quick() {
    const char *q = getenv("OVIMAR_QUICK_TESTS");
    return q != nullptr && q[0] != '\0' && q[0] != '0';
}

void check(const std::string &name, const Bytes &file, PngPath path, Tally &tally, bool every_level = true) {
    static const std::vector<png_simd_level> all_levels = simd_levels();
    const std::vector<png_simd_level> levels =
        every_level ? all_levels : std::vector<png_simd_level>{all_levels.back()};
    const Outcome want = by_reference(file);
    bool taken_once = false;
    for (png_simd_level level : levels) {
        png_fast_set_simd(level);
        const std::string where = name + " [" + level_name(level) + "]: ";
        const Outcome lib = by_library(file);
        if (!same(lib, want, false)) tally.fault(where + "library " + describe(lib, want) + "; stb " + describe(want, lib));
        bool taken = false;
        const Outcome fast = by_fast_path(png_fast_decode, file, &taken);
        if (taken && !same(fast, want, true))
            tally.fault(where + "fast path " + describe(fast, want) + "; stb " + describe(want, fast));
        if (path == PNG_FAST && !taken) tally.fault(where + "left to stb (stb: " + describe(want, want) + ")");
        if (path == PNG_STB && taken) tally.fault(where + "taken by the fast path");
        taken_once = taken_once || taken;
    }
    png_fast_set_simd(PNG_SIMD_BEST);
    tally.files++;
    if (taken_once) tally.fast++;
}

bool is_png(const Bytes &b) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return b.size() >= 8 && memcmp(b.data(), signature, 8) == 0;
}

}  // namespace

TEST(PngDecode, TableOfLayoutsDecodesAsStb) {
    Tally tally;
    for (const PngCase &c : png_table(quick())) check(c.name, c.bytes, c.path, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GT(tally.fast, tally.files / 2);
}

TEST(PngDecode, AnomaliesDecodeAsStb) {
    Tally tally;
    for (const PngCase &c : png_anomalies()) check(c.name, c.bytes, c.path, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
}

// The offsets of the two high bytes of every chunk's length field.
std::vector<bool> high_length_bytes(const Bytes &png) {
    std::vector<bool> high(png.size(), false);
    for (size_t pos = 8; pos + 8 <= png.size();) {
        high[pos] = high[pos + 1] = true;
        const size_t length = (size_t)png[pos] << 24 | (size_t)png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        pos += 12 + length;
    }
    return high;
}

// Every cut, and every byte with one bit, the chunk-type case bit, the top
// bit and all bits flipped (stb checks no CRC, so most flips reach the
// chunk walk or the inflater). Flips in the high bytes of a length field
// are left out: each makes stb's reader (and the reference's zeroing
// allocator) grow a buffer by megabytes up to half a gigabyte, and lengths
// past the end are cases of AnomaliesDecodeAsStb.
TEST(PngDecode, EveryCutAndByteFlipDecodesAsStb) {
    Tally tally;
    const std::vector<PngCase> files = png_small_files();
    for (size_t i = 0; i < files.size(); i += quick() ? 2 : 1) {
        const PngCase &c = files[i];
        for (size_t cut = 0; cut < c.bytes.size(); cut++)
            check(c.name + " cut at " + std::to_string(cut), Bytes(c.bytes.begin(), c.bytes.begin() + cut),
                  PNG_EITHER, tally, !quick());
        const std::vector<bool> high = high_length_bytes(c.bytes);
        for (size_t at = 0; at < c.bytes.size(); at++) {
            if (high[at]) continue;
            for (uint8_t mask : {0x01, 0x20, 0x80, 0xFF}) {
                if (quick() && (mask == 0x20 || mask == 0x80)) continue;
                Bytes b = c.bytes;
                b[at] ^= mask;
                check(c.name + " byte " + std::to_string(at) + " ^ " + std::to_string(mask), b, PNG_EITHER, tally,
                      !quick());
            }
        }
    }
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GT(tally.fast, 0u);
}

TEST(PngDecode, PngFilesOfTheTreeDecodeAsStb) {
    Tally tally;
    std::vector<HostileFile> files = hostile_files();
    for (const HostileFile &f : format_variants()) files.push_back(f);
    for (const HostileFile &f : layout_files()) files.push_back(f);
    for (const HostileFile &f : files) {
        if (!f.undefined_in_stb && is_png(f.bytes)) check(f.name, f.bytes, PNG_EITHER, tally);
    }
    const std::filesystem::path samples = OVIMAR_SAMPLES_DIR;
    for (const std::filesystem::path &dir : {samples, samples.parent_path() / "fuzz" / "regressions"}) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            const Bytes b = read_bytes(entry.path().string());
            if (is_png(b)) check(entry.path().filename().string(), b, PNG_EITHER, tally);
        }
    }
    // What stb_image_write makes of a photo-like image, the library's own
    // diff images' writer.
    const Image photo = noisy_image(203, 117, 5);
    check("stb-written", stb_png_bytes(photo.width, photo.height, photo.px.data()), PNG_FAST, tally);
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
    EXPECT_GE(tally.fast, 3u);  // the two samples and the stb-written file
}

// Rows long enough for every vector loop, and images large enough for the
// allocator's mapped blocks.
TEST(PngDecode, LargeImagesDecodeAsStb) {
    Tally tally;
    for (int colour : {0, 4, 2, 6}) {
        PngRecipe s;
        s.colour = colour;
        s.width = quick() ? 301 : 733;
        s.height = quick() ? 97 : 411;
        s.level = 1;
        s.seed = (uint32_t)colour + 40;
        s.idat_split = 8192;
        check("large-colour" + std::to_string(colour), make_png(s), PNG_FAST, tally);
    }
    EXPECT_TRUE(tally.faults.empty()) << tally.text();
}

// stb sizes the RGBA result in int: a grey image of 2^29 pixels or more
// fails there ("Out of memory", after inflating half a gigabyte, which is
// why only the fast path is run here), so the fast path must leave it to
// stb. One pixel fewer than 2^31 bytes of RGBA it would decode.
TEST(PngDecode, LeavesResultsOf2GiBToStb) {
    if (quick()) GTEST_SKIP() << "half a gigabyte of image data";
    int w = 0, h = 0, channels = 0;
    const Bytes big = png_zero_grey(16384, 32769);
    unsigned char *p = png_fast_decode(big.data(), big.size(), &w, &h, &channels);
    EXPECT_EQ(p, nullptr);
    large_free(p);
}

// Through files, as the library reads them: the same as stb's file loader.
TEST(PngDecode, FilesDecodeAsTheFileLoader) {
    TempDir tmp;
    const std::string path = tmp.path("file.png");
    std::vector<PngCase> cases = png_anomalies();
    for (const PngCase &c : png_small_files()) cases.push_back(c);
    for (const PngCase &c : cases) {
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
