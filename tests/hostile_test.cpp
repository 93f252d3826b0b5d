// Hostile input: every crafted file, damaged or not, gives one exact
// outcome (a message, or exact figures), the same on every run whatever the
// heap held before, through every entry point.
#include <malloc.h>
#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_files.h"
#include "ovimar.h"

namespace {

struct Expected {
    const char *name;
    // The JSON of ovimar_stats(file, intact.png) when the file decodes, or
    // the decoder's reason when it does not.
    const char *outcome;
    uint32_t similarity_bits;  // of ovimar_similarity(file, intact.png); 0 for failures
};

const Expected kTable[] = {
        {"intact.png", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.jpg", "{\"identical\":false,\"similarity\":98.70,\"different_pixels\":166,\"total_pixels\":192}", 0x42c56661u},
        {"intact.bmp", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.tga", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.gif", "{\"identical\":false,\"similarity\":71.47,\"different_pixels\":192,\"total_pixels\":192}", 0x428ef283u},
        {"intact.psd", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.pic", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.ppm", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"intact.hdr", "{\"identical\":false,\"similarity\":85.12,\"different_pixels\":192,\"total_pixels\":192}", 0x42aa3fcau},
        {"cut20.png", "PNG not supported: 1/2/4/8/16-bit only", 0},
        {"cut195.png", "Corrupt PNG", 0},
        {"cut391.png", "Corrupt PNG", 0},
        {"cut704.png", "Corrupt PNG", 0},
        {"cut781.png", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"cut20.jpg", "Corrupt JPEG", 0},
        {"cut166.jpg", "Corrupt JPEG", 0},
        {"cut333.jpg", "{\"identical\":false,\"similarity\":71.89,\"different_pixels\":192,\"total_pixels\":192}", 0x428fc969u},
        {"cut601.jpg", "Not a PNG", 0},
        {"cut666.jpg", "{\"identical\":false,\"similarity\":98.70,\"different_pixels\":166,\"total_pixels\":192}", 0x42c56661u},
        {"cut20.bmp", "bad BMP", 0},
        {"cut222.bmp", "{\"identical\":false,\"similarity\":50.43,\"different_pixels\":167,\"total_pixels\":192}", 0x4249b737u},
        {"cut445.bmp", "{\"identical\":false,\"similarity\":70.08,\"different_pixels\":112,\"total_pixels\":192}", 0x428c2a17u},
        {"cut801.bmp", "{\"identical\":false,\"similarity\":94.52,\"different_pixels\":23,\"total_pixels\":192}", 0x42bd0bd1u},
        {"cut889.bmp", "{\"identical\":false,\"similarity\":99.87,\"different_pixels\":1,\"total_pixels\":192}", 0x42c7bd55u},
        {"cut20.tga", "{\"identical\":false,\"similarity\":41.23,\"different_pixels\":192,\"total_pixels\":192}", 0x4224ee39u},
        {"cut199.tga", "{\"identical\":false,\"similarity\":57.65,\"different_pixels\":148,\"total_pixels\":192}", 0x42669934u},
        {"cut399.tga", "{\"identical\":false,\"similarity\":74.08,\"different_pixels\":99,\"total_pixels\":192}", 0x429428e4u},
        {"cut719.tga", "{\"identical\":false,\"similarity\":95.26,\"different_pixels\":20,\"total_pixels\":192}", 0x42be872au},
        {"cut797.tga", "{\"identical\":false,\"similarity\":99.87,\"different_pixels\":1,\"total_pixels\":192}", 0x42c7bd55u},
        {"cut20.gif", "Corrupt GIF", 0},
        {"cut37.gif", "Corrupt GIF", 0},
        {"cut74.gif", "{\"identical\":false,\"similarity\":64.56,\"different_pixels\":192,\"total_pixels\":192}", 0x42812078u},
        {"cut134.gif", "{\"identical\":false,\"similarity\":70.54,\"different_pixels\":192,\"total_pixels\":192}", 0x428d1283u},
        {"cut147.gif", "{\"identical\":false,\"similarity\":71.47,\"different_pixels\":192,\"total_pixels\":192}", 0x428ef283u},
        {"cut20.psd", "PSD bit depth is not 8 or 16 bit", 0},
        {"cut154.psd", "{\"identical\":false,\"similarity\":73.47,\"different_pixels\":191,\"total_pixels\":192}", 0x4292ee1eu},
        {"cut308.psd", "{\"identical\":false,\"similarity\":80.36,\"different_pixels\":190,\"total_pixels\":192}", 0x42a0b67cu},
        {"cut555.psd", "{\"identical\":false,\"similarity\":96.23,\"different_pixels\":61,\"total_pixels\":192}", 0x42c073f9u},
        {"cut615.psd", "{\"identical\":false,\"similarity\":99.91,\"different_pixels\":1,\"total_pixels\":192}", 0x42c7d240u},
        {"cut20.pic", "Image not of any known type, or corrupt", 0},
        {"cut171.pic", "PIC file too short", 0},
        {"cut342.pic", "PIC file too short", 0},
        {"cut616.pic", "PIC file too short", 0},
        {"cut683.pic", "PIC file too short", 0},
        {"cut20.ppm", "PNM file truncated", 0},
        {"cut147.ppm", "PNM file truncated", 0},
        {"cut294.ppm", "PNM file truncated", 0},
        {"cut531.ppm", "PNM file truncated", 0},
        {"cut588.ppm", "PNM file truncated", 0},
        {"cut20.hdr", "Unsupported HDR format", 0},
        {"cut203.hdr", "{\"identical\":false,\"similarity\":66.71,\"different_pixels\":192,\"total_pixels\":192}", 0x42856b4bu},
        {"cut407.hdr", "{\"identical\":false,\"similarity\":69.45,\"different_pixels\":192,\"total_pixels\":192}", 0x428ae5e9u},
        {"cut734.hdr", "{\"identical\":false,\"similarity\":80.44,\"different_pixels\":192,\"total_pixels\":192}", 0x42a0e2eeu},
        {"cut814.hdr", "{\"identical\":false,\"similarity\":84.80,\"different_pixels\":192,\"total_pixels\":192}", 0x42a999c7u},
        {"zero-width.bmp", "Image has no pixels", 0},
        {"zero-height.bmp", "Image has no pixels", 0},
        {"zero-width.gif", "Image has no pixels", 0},
        {"zero-height.gif", "Image has no pixels", 0},
        {"zero-width.psd", "Image has no pixels", 0},
        {"zero-height.psd", "Image has no pixels", 0},
        {"zero-width.hdr", "Image has no pixels", 0},
        {"zero-height.hdr", "Image has no pixels", 0},
        {"past-palette.png", "{\"identical\":false,\"similarity\":58.87,\"different_pixels\":192,\"total_pixels\":192}", 0x426b7e89u},
        {"past-palette.bmp", "{\"identical\":false,\"similarity\":76.39,\"different_pixels\":192,\"total_pixels\":192}", 0x4298c58bu},
        {"bad-crc.png", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"empty-idat.png", "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":192}", 0x42c80000u},
        {"reserved-block.png", "(null)", 0},
        {"trailer-first.gif", "(null)", 0},
        {"huge.png", "Very large image (corrupt?)", 0},
        {"huge.bmp", "Very large image (corrupt?)", 0},
        {"huge.gif", "GIF image is too large", 0},
        {"huge.psd", "Very large image (corrupt?)", 0},
        {"huge.hdr", "Very large image (corrupt?)", 0},
        {"huge.ppm", "PPM image header had zero or overflowing width", 0},
        {"int-min-height.bmp", "Corrupt BMP", 0},
        {"wide-header.bmp", "{\"identical\":false,\"similarity\":62.43,\"different_pixels\":16777216,\"total_pixels\":16777216}", 0x4279b509u},
        {"empty.png", "Image not of any known type, or corrupt", 0},
        {"text.png", "Image not of any known type, or corrupt", 0},
};

struct Outcomes {
    std::string stats;
    uint32_t similarity_bits;
    float perceptual;
    std::string diff_result;
    std::vector<uint8_t> diff_bytes;
};

// Leaves `byte` all over the stack that the caller's next call will use.
__attribute__((noinline)) void fill_stack(unsigned char byte) {
    unsigned char area[256 * 1024];
    memset(area, byte, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// Every entry point, each called on a stack filled with `stack_byte`.
Outcomes run_all(const std::string &file, const std::string &reference, const std::string &out,
                 unsigned char stack_byte) {
    Outcomes r;
    fill_stack(stack_byte);
    const char *json = ovimar_stats(file.c_str(), reference.c_str());
    r.stats = json ? json : ovimar_last_error();
    fill_stack(stack_byte);
    r.similarity_bits = float_bits(ovimar_similarity(file.c_str(), reference.c_str()));
    fill_stack(stack_byte);
    r.perceptual = ovimar_perceptual(file.c_str(), reference.c_str());
    remove(out.c_str());
    fill_stack(stack_byte);
    r.diff_result = ovimar_diff(file.c_str(), reference.c_str(), out.c_str()) ? "1" : ovimar_last_error();
    r.diff_bytes = read_bytes(out);
    return r;
}

// HDR files cut within their first two pixels. stb's HDR reader takes a
// row that does not start as a run-length row for plain pixels and jumps
// into its plain-pixel loop, past the declaration of the buffer it reads
// the next pixel into; cut there, that pixel is what the read left in the
// buffer, which the library's readers zero first (see HdrCut in
// load_paths_test.cpp for the pixels of every cut).
std::vector<HostileFile> hdr_first_pixel_cuts() {
    std::vector<HostileFile> cuts;
    for (const HostileFile &f : format_variants()) {
        if (f.name.size() < 4 || f.name.compare(f.name.size() - 4, 4, ".hdr") != 0) continue;
        const std::string text(f.bytes.begin(), f.bytes.end());
        const size_t pixels = text.find('\n', text.find("+X ")) + 1;
        for (size_t cut = pixels; cut <= pixels + 8 && cut <= f.bytes.size(); cut++) {
            cuts.push_back({"cut" + std::to_string(cut) + "-" + f.name, f.name, Bytes(f.bytes.begin(), f.bytes.begin() + cut)});
        }
    }
    return cuts;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const HostileFile &f : hostile_files()) {
            write_bytes(tmp.path(f.name), f.bytes);
            names.push_back(f.name);
        }
    }
    TempDir tmp;
    std::vector<std::string> names;
};

}  // namespace

namespace {

// Names the row in a failure.
void PrintTo(const Expected &row, std::ostream *os) {
    *os << row.name;
}

}  // namespace

TEST(HostileTable, NamesEveryCraftedFileInItsOrder) {
    const std::vector<HostileFile> files = hostile_files();
    ASSERT_EQ(files.size(), sizeof kTable / sizeof kTable[0]) << "the table and the crafted files disagree";
    for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(files[i].name, kTable[i].name) << "row " << i;
}

// One case per row, so that a failing row does not hide the rows after it.
class HostileRow : public ::testing::TestWithParam<Expected> {
protected:
    static void SetUpTestSuite() {
        files = new TempDir;
        for (const HostileFile &f : hostile_files()) write_bytes(files->path(f.name), f.bytes);
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static TempDir *files;
};

TempDir *HostileRow::files = nullptr;

TEST_P(HostileRow, HasItsExactOutcome) {
    const Expected &want = GetParam();
    const std::string path = files->path(want.name), reference = files->path("intact.png");
    const char *json = ovimar_stats(path.c_str(), reference.c_str());
    const float similarity = ovimar_similarity(path.c_str(), reference.c_str());
    if (want.outcome[0] == '{') {
        EXPECT_STREQ(json, want.outcome);
        EXPECT_EQ(float_bits(similarity), want.similarity_bits);
    } else {
        const std::string message = "Failed to load '" + path + "': " + want.outcome;
        EXPECT_EQ(json, nullptr);
        EXPECT_EQ(similarity, -1.0f);
        EXPECT_EQ(std::string(ovimar_last_error()), message);
        // The other entry points fail with the same message.
        EXPECT_EQ(ovimar_perceptual(path.c_str(), reference.c_str()), -1.0f);
        EXPECT_EQ(std::string(ovimar_last_error()), message);
        EXPECT_EQ(ovimar_diff(reference.c_str(), path.c_str(), files->path("d.png").c_str()), 0);
        EXPECT_EQ(std::string(ovimar_last_error()), message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileRow, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<Expected> &info) { return identifier(info.param.name); });

TEST_F(Hostile, SpecialPathsAreNotImages) {
    const std::string reason = "Image not of any known type, or corrupt";
    for (const std::string &path : {std::string("/dev/null"), tmp.path("")}) {
        EXPECT_EQ(ovimar_similarity(path.c_str(), tmp.path("intact.png").c_str()), -1.0f);
        EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + path + "': " + reason);
    }
}

TEST_F(Hostile, ResultsDoNotDependOnWhatTheHeapOrTheStackHeld) {
    // glibc fills freshly allocated and freed memory with the perturb byte,
    // and each call starts on a stack filled with another byte, so a decoder
    // that hands back bytes it never wrote shows up as two different runs.
    // (Sanitizer builds have their own allocator; there the runs only have
    // to agree. An optimised build may keep the locals such a decoder reads
    // in registers; a build without optimisation keeps them on the stack.)
    const std::string reference = tmp.path("intact.png");
    std::vector<std::string> all = names;
    for (const HostileFile &f : hdr_first_pixel_cuts()) {
        write_bytes(tmp.path(f.name), f.bytes);
        all.push_back(f.name);
    }
    for (const std::string &name : all) {
        const std::string path = tmp.path(name);
        mallopt(M_PERTURB, 0x55);
        const Outcomes first = run_all(path, reference, tmp.path("d1.png"), 0x55);
        mallopt(M_PERTURB, 0xAA);
        const Outcomes second = run_all(path, reference, tmp.path("d2.png"), 0xAA);
        mallopt(M_PERTURB, 0);
        EXPECT_EQ(first.stats, second.stats) << name;
        EXPECT_EQ(first.similarity_bits, second.similarity_bits) << name;
        EXPECT_EQ(float_bits(first.perceptual), float_bits(second.perceptual)) << name;
        EXPECT_EQ(first.diff_result, second.diff_result) << name;
        EXPECT_TRUE(first.diff_bytes == second.diff_bytes) << name << ": the difference images differ";
    }
}
