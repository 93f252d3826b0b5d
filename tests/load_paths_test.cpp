// The loader reads each regular file once and decodes the bytes it read;
// whatever it reads from, every file must decode exactly as stb's own file
// loader decodes it (pixels, size and failure reason), damaged files above
// all: stb's memory and stdio readers treat a file that ends early
// differently.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_files.h"
#include "internal.h"
#include "large_alloc.h"
#include "reference_stb.h"
#include "stb_glue.h"

namespace {

struct Decoded {
    bool ok;
    int w, h;
    std::vector<uint8_t> px;
    std::string message;  // the library's message for a failure
};

bool operator==(const Decoded &x, const Decoded &y) {
    return x.ok == y.ok && x.w == y.w && x.h == y.h && x.px == y.px && x.message == y.message;
}

std::string describe(const Decoded &d) {
    return d.ok ? std::to_string(d.w) + "x" + std::to_string(d.h) + " pixels" : d.message;
}

// What the library promises for a path: stbi_load's outcome, with its
// mends (an image without pixels fails, a failure without a reason reads
// "(null)").
Decoded as_the_file_loader(const std::string &path) {
    int w = 0, h = 0;
    unsigned char *p = reference_load(path.c_str(), &w, &h);
    const std::string failed = "Failed to load '" + path + "': ";
    if (p != nullptr && (w <= 0 || h <= 0)) {
        free(p);
        return Decoded{false, 0, 0, {}, failed + "Image has no pixels"};
    }
    if (p == nullptr) {
        const char *reason = reference_failure_reason();
        return Decoded{false, 0, 0, {}, failed + (reason && reason[0] ? reason : "(null)")};
    }
    Decoded d{true, w, h, std::vector<uint8_t>(p, p + (size_t)w * h * 4), ""};
    free(p);
    return d;
}

Decoded through_the_library(const std::string &path) {
    int w = 0, h = 0;
    unsigned char *p = load_rgba(path.c_str(), &w, &h);
    if (p == nullptr) return Decoded{false, 0, 0, {}, ovimar_last_error()};
    Decoded d{true, w, h, std::vector<uint8_t>(p, p + (size_t)w * h * 4), ""};
    large_free(p);
    return d;
}

class EveryCut : public ::testing::TestWithParam<HostileFile> {};


}  // namespace

// Names the variant in a failure, rather than dumping its bytes.
void PrintTo(const HostileFile &file, std::ostream *os) {
    *os << file.name;
}

// The file cut at every offset from 0 to its whole length.
TEST_P(EveryCut, DecodesAsTheFileLoader) {
    const HostileFile &file = GetParam();
    TempDir tmp;
    const std::string path = tmp.path(file.name);
    std::vector<size_t> differing;
    std::string first;
    for (size_t cut = 0; cut <= file.bytes.size(); cut++) {
        write_bytes(path, Bytes(file.bytes.begin(), file.bytes.begin() + cut));
        const Decoded want = as_the_file_loader(path), got = through_the_library(path);
        if (want == got) continue;
        if (differing.empty()) first = "file loader: " + describe(want) + "; library: " + describe(got);
        differing.push_back(cut);
    }
    // Every variant is an image the decoder reads whole (stb has no RLE BMP
    // decoder; that variant shows its reasons only).
    EXPECT_EQ(through_the_library(path).ok, file.name != "rle8.bmp") << file.name;
    std::string offsets;
    for (size_t cut : differing) offsets += " " + std::to_string(cut);
    EXPECT_TRUE(differing.empty()) << file.name << " (" << file.bytes.size() << " bytes): " << differing.size()
                                   << " cuts differ:" << offsets << "\nfirst: " << first;
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryCut, ::testing::ValuesIn(format_variants()),
                         [](const ::testing::TestParamInfo<HostileFile> &info) { return identifier(info.param.name); });

namespace {

// Leaves `byte` all over the stack that the caller's next call will use.
__attribute__((noinline)) void fill_stack(unsigned char byte) {
    unsigned char area[256 * 1024];
    memset(area, byte, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

bool is_hdr(const HostileFile &f) {
    return f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".hdr") == 0;
}

std::vector<HostileFile> hdr_variants() {
    std::vector<HostileFile> files;
    for (const HostileFile &f : format_variants())
        if (is_hdr(f)) files.push_back(f);
    return files;
}

class HdrCut : public ::testing::TestWithParam<HostileFile> {};

}  // namespace

// A Radiance HDR file cut at every offset. stb's HDR reader does not look
// at what its pixel reads got, and it takes a row that does not start as a
// run-length row for plain pixels, jumping into its plain-pixel loop past
// the declaration of the 4-byte buffer it reads each pixel into. What the
// file did not have is read as zeros (exponent 0: black), whatever the
// stack held: every cut that decodes gives the intact file's pixels up to
// some pixel and opaque black from there on, the same on any stack.
TEST_P(HdrCut, ReadsZerosWhereTheFileEnds) {
    const HostileFile &file = GetParam();
    TempDir tmp;
    const std::string path = tmp.path(file.name);
    write_bytes(path, file.bytes);
    const Decoded intact = through_the_library(path);
    ASSERT_TRUE(intact.ok) << intact.message;
    const uint8_t black[4] = {0, 0, 0, 255};
    int decoded = 0, failed = 0;
    for (size_t cut = 0; cut < file.bytes.size(); cut++) {
        write_bytes(path, Bytes(file.bytes.begin(), file.bytes.begin() + cut));
        fill_stack(0x55);
        const Decoded first = through_the_library(path);
        fill_stack(0xAA);
        const Decoded second = through_the_library(path);
        ASSERT_TRUE(first == second) << "cut at " << cut << ": " << describe(first) << " then " << describe(second);
        if (!first.ok) {
            failed++;
            continue;
        }
        decoded++;
        ASSERT_EQ(first.w, intact.w) << "cut at " << cut;
        ASSERT_EQ(first.h, intact.h) << "cut at " << cut;
        size_t at = 0;
        while (at < first.px.size() && memcmp(&first.px[at], &intact.px[at], 4) == 0) at += 4;
        for (; at < first.px.size(); at += 4) {
            ASSERT_EQ(memcmp(&first.px[at], black, 4), 0) << "cut at " << cut << ": pixel " << at / 4 << " is "
                                                          << int(first.px[at]) << "," << int(first.px[at + 1]) << ","
                                                          << int(first.px[at + 2]) << "," << int(first.px[at + 3]);
        }
    }
    // Cuts in the header fail; cuts in the pixels decode, as far as the
    // run-length rows (which stb checks) allow.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Hdr, HdrCut, ::testing::ValuesIn(hdr_variants()),
                         [](const ::testing::TestParamInfo<HostileFile> &info) { return identifier(info.param.name); });

TEST(LoadPaths, CraftedFilesDecodeAsTheFileLoader) {
    TempDir tmp;
    std::vector<std::string> paths;
    for (const HostileFile &f : hostile_files()) {
        if (f.undefined_in_stb) continue;
        write_bytes(tmp.path(f.name), f.bytes);
        paths.push_back(tmp.path(f.name));
    }
    for (const HostileFile &f : layout_files()) {
        write_bytes(tmp.path(f.name), f.bytes);
        paths.push_back(tmp.path(f.name));
    }
    paths.push_back(sample_file("dashboard-before.png"));
    for (const std::string &path : paths) {
        const Decoded want = as_the_file_loader(path), got = through_the_library(path);
        EXPECT_TRUE(want == got) << path << ": file loader: " << describe(want) << "; library: " << describe(got);
    }
}

TEST(LoadPaths, FilesThatCannotBeSizedAreReadAsStreams) {
    // Devices, pipes and /proc files report no useful size; they are read
    // only as far as the decoder asks, so /dev/zero ends too.
    for (const char *path : {"/dev/null", "/dev/zero", "/proc/self/status"}) {
        image_source src;
        ASSERT_EQ(open_source(path, &src), 1) << path;
        EXPECT_EQ(src.bytes, nullptr) << path;
        EXPECT_NE(src.stream, nullptr) << path;
        close_source(&src);
        EXPECT_EQ(ovimar_similarity(path, path), -1.0f);
        EXPECT_EQ(std::string(ovimar_last_error()),
                  std::string("Failed to load '") + path + "': Image not of any known type, or corrupt");
    }
    TempDir tmp;
    const std::string fifo = tmp.path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Image img(3, 2, {7, 8, 9, 255});
    write_png(tmp.path("a.png"), img);
    const std::vector<uint8_t> png = read_bytes(tmp.path("a.png"));
    const pid_t writer = fork();
    if (writer == 0) {
        write_bytes(fifo, png);
        _exit(0);
    }
    EXPECT_STREQ(ovimar_stats(fifo.c_str(), tmp.path("a.png").c_str()),
                 identical_stats(6).c_str());
    int status = 0;
    waitpid(writer, &status, 0);
}

TEST(LoadPaths, EqualFilesAreDecodedOnceWithTheSameResults) {
    TempDir tmp;
    const std::vector<HostileFile> files = hostile_files();
    for (const HostileFile &f : files) {
        if (f.undefined_in_stb) continue;  // decode() below is stb's own reader
        // Two separate files with the same bytes: the second is not decoded,
        // yet every figure and message is what decoding both would give.
        const std::string a = tmp.path("a-" + f.name), b = tmp.path("b-" + f.name);
        write_bytes(a, f.bytes);
        write_bytes(b, f.bytes);
        const char *json = ovimar_stats(a.c_str(), b.c_str());
        const std::string stats = json ? json : ovimar_last_error();
        const Image decoded = decode(a);
        if (decoded.width > 0 && decoded.height > 0) {
            EXPECT_EQ(stats, identical_stats((uint64_t)decoded.width * decoded.height))
                << f.name;
            EXPECT_EQ(ovimar_perceptual(a.c_str(), b.c_str()), 100.0f) << f.name;
            ASSERT_EQ(ovimar_diff(a.c_str(), b.c_str(), tmp.path("d.bmp").c_str()), 1) << f.name;
            const Image out = decode(tmp.path("d.bmp"));
            for (size_t i = 0; i < out.px.size(); i += 4) {
                ASSERT_TRUE(out.px[i] == out.px[i + 1] && out.px[i] >= 130) << f.name << ": no red in a self-diff";
            }
        } else {
            // Failures name the first file, exactly as when both are decoded.
            EXPECT_EQ(stats.rfind("Failed to load '" + a + "': ", 0), 0u) << stats;
            EXPECT_EQ(ovimar_perceptual(a.c_str(), b.c_str()), -1.0f);
            EXPECT_EQ(std::string(ovimar_last_error()), stats);
            EXPECT_EQ(ovimar_diff(a.c_str(), b.c_str(), tmp.path("d.bmp").c_str()), 0);
            EXPECT_EQ(std::string(ovimar_last_error()), stats);
        }
    }
}
