// The loader reads regular files whole and decodes them from memory, and
// decodes other files from their stream. Both must give exactly what stb's
// own file loader gives: pixels, sizes and failure reasons.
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
#include "stb_glue.h"

namespace {

struct Decoded {
    bool ok;
    int w, h;
    std::vector<uint8_t> px;
    std::string reason;
};

Decoded capture(unsigned char *p, int w, int h) {
    Decoded d{p != nullptr, 0, 0, {}, ""};
    if (p) {
        d.w = w;
        d.h = h;
        d.px.assign(p, p + (size_t)w * h * 4);
        free(p);
    } else {
        const char *r = stb_decode_failure();
        d.reason = r ? r : "(none)";
    }
    return d;
}

Decoded through_stb_file_loader(const std::string &path) {
    int w = 0, h = 0;
    unsigned char *p = stb_decode_file(path.c_str(), &w, &h);
    return capture(p, w, h);
}

Decoded through_library_source(const std::string &path) {
    image_source src;
    if (!open_source(path.c_str(), &src)) return Decoded{false, 0, 0, {}, "cannot open"};
    int w = 0, h = 0;
    unsigned char *p = src.bytes ? stb_decode_memory(src.bytes, (int)src.size, &w, &h)
                                 : stb_decode_stream(src.stream, &w, &h);
    Decoded d = capture(p, w, h);
    close_source(&src);
    return d;
}

void expect_same(const std::string &path) {
    const Decoded file = through_stb_file_loader(path);
    const Decoded mine = through_library_source(path);
    EXPECT_EQ(file.ok, mine.ok) << path;
    EXPECT_EQ(file.w, mine.w) << path;
    EXPECT_EQ(file.h, mine.h) << path;
    EXPECT_TRUE(file.px == mine.px) << path << ": pixels differ";
    EXPECT_EQ(file.reason, mine.reason) << path;
}

}  // namespace

TEST(LoadPaths, MemoryDecodingEqualsTheFileLoader) {
    TempDir tmp;
    std::vector<std::string> paths;
    for (const HostileFile &f : hostile_files()) {
        if (f.undefined_in_stb) continue;
        write_bytes(tmp.path(f.name), f.bytes);
        paths.push_back(tmp.path(f.name));
    }
    for (const char *name : {"grey.png", "grey_alpha.png", "rgb16.png", "palette.png", "tiny.gif"}) {
        paths.push_back(data_file(name));
    }
    paths.push_back(std::string(OVIMAR_TEST_DATA) + "/../../samples/dashboard-before.png");
    for (const std::string &path : paths) expect_same(path);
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
                 "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":6}");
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
            EXPECT_EQ(stats, "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":" +
                                 std::to_string(decoded.width * decoded.height) + "}")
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
