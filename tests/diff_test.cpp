// The difference image: colours, size, format by extension, and every way
// writing it can fail.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "ovimar.h"

namespace {

// Goes by the leading signature bytes, so a file named d.tga that holds PNG data is reported as
// "png". Each size check comes before its bytes are read, which keeps short files in bounds.
// read_bytes returns an empty vector for a file it can't open, so a missing file and an empty one
// give the same answer.
std::string format_of(const std::string &path) {
    const std::vector<uint8_t> b = read_bytes(path);
    if (b.size() >= 8 && memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return "bmp";
    return b.empty() ? "missing or empty" : "unknown";
}

// Runs ovimar_diff on two images written as PNG; returns the decoded output.
Image diff_of(const Image &a, const Image &b, const TempDir &tmp, const std::string &out_name = "diff.png") {
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    const std::string out = tmp.path(out_name);
    // This is an EXPECT because gtest's ASSERT macros return without a value and can't be used in
    // a function that returns an Image. After a failure the decode still runs and may give width
    // 0, so callers that go on to index pixels should assert the width first.
    EXPECT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), out.c_str()), 1)
        << ovimar_last_error();
    return decode(out);
}

// The documented grey of a matching pixel: l = 0.299 R + 0.587 G + 0.114 B
// in double precision, truncated, then trunc(l * 0.4 + 130.0), opaque.
Rgba expected_grey(Rgba p) {
    // The sum is kept in double and in this order, because its rounding decides the truncated
    // result. The luma is at most 255, which gives 255 * 0.4 + 130 = 232, so the grey fits a byte
    // without a cap.
    const int l = (int)(0.299 * p.r + 0.587 * p.g + 0.114 * p.b);
    const uint8_t g = (uint8_t)(int)(l * 0.4 + 130.0);
    return {g, g, g, 255};
}

// All four channels go into one expectation, so a wrong pixel gives a single message. The unary
// plus promotes each uint8_t to int, which makes the stream print a number where it would
// otherwise print a character.
void expect_pixel(const Image &img, int x, int y, Rgba want, const char *what) {
    const Rgba got = img.at(x, y);
    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
        << what << ": got (" << +got.r << "," << +got.g << "," << +got.b << "," << +got.a << ")";
}

}  // namespace

// Each case is one column of a 6x1 image, so one comparison covers the table. The mid grey shows
// both truncations: the luma comes to 127, and 127 * 0.4 + 130 = 180.8 gives 180, where a luma of
// 128 would give 181. The transparent case has luma 123.81, cut to 123, and 179.2 gives 179.
TEST(Diff, MatchingPixelsBecomeGreyFromTheFirstImagesLuma) {
    struct Case {
        Rgba a, b;
        uint8_t grey;
        const char *what;
    } cases[] = {
        {{0, 0, 0, 255}, {0, 0, 0, 255}, 130, "black"},
        {{255, 255, 255, 255}, {255, 255, 255, 255}, 232, "white"},
        // 0.299*128 + 0.587*128 + 0.114*128 is just under 128 in double precision.
        {{128, 128, 128, 255}, {128, 128, 128, 255}, 180, "mid grey"},
        {{1, 1, 1, 255}, {1, 1, 1, 255}, 130, "near black"},
        {{255, 0, 0, 255}, {255, 0, 0, 255}, 160, "red: luma 76.245"},
        {{10, 200, 30, 0}, {12, 198, 30, 2}, 179, "transparent, off by 2: alpha takes no part"},
    };
    TempDir tmp;
    Image a(6, 1, {0, 0, 0, 0});
    Image b = a;
    for (int i = 0; i < 6; i++) {
        a.set(i, 0, cases[i].a);
        b.set(i, 0, cases[i].b);
    }
    const Image out = diff_of(a, b, tmp);
    // Stops here when decoding failed, since Image::at doesn't check its coordinates and would
    // read outside an empty pixel vector.
    ASSERT_EQ(out.width, 6);
    for (int i = 0; i < 6; i++) {
        const uint8_t g = cases[i].grey;
        expect_pixel(out, i, 0, {g, g, g, 255}, cases[i].what);
    }
}

TEST(Diff, GreyLevelsFollowTheDoubleArithmeticForEveryGrey) {
    // Greys are where the luma's rounding shows: 0.299 v + 0.587 v + 0.114 v
    // is v exactly in real numbers, but below v for some v in double
    // precision, and truncation then gives v - 1. Row 1 adds other colours.
    TempDir tmp;
    Image a(256, 2, {0, 0, 0, 255});
    for (int v = 0; v < 256; v++) {
        a.set(v, 0, {(uint8_t)v, (uint8_t)v, (uint8_t)v, 255});
        // The casts wrap modulo 256, so the channels run at different rates and mix: at v = 37 the
        // green is 259 - 256 = 3 and the alpha is 111.
        a.set(v, 1, {(uint8_t)v, (uint8_t)(v * 7), (uint8_t)(255 - v), (uint8_t)(v * 3)});
    }
    // The same image on both sides makes every pixel match, whatever its alpha, so the whole
    // output follows the grey rule.
    const Image out = diff_of(a, a, tmp);
    ASSERT_EQ(out.width, 256);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 256; x++) {
            expect_pixel(out, x, y, expected_grey(a.at(x, y)), "grey level");
        }
    }
}

// Pins the tolerance from both sides: a largest channel difference of 2 still matches and 3 does
// not, with alpha counted like the colours. Red pixels come out opaque even where the second image
// is fully transparent. The matching pixels have luma 100, and 100 * 0.4 + 130 gives 170.
TEST(Diff, DifferingPixelsAreRed) {
    TempDir tmp;
    Image a(5, 1, {100, 100, 100, 255});
    Image b = a;
    b.set(0, 0, {103, 100, 100, 255});  // red channel off by 3
    b.set(1, 0, {100, 100, 100, 252});  // alpha only, off by 3
    b.set(2, 0, {100, 100, 100, 253});  // alpha only, off by 2: still matching
    b.set(3, 0, {0, 0, 0, 0});
    const Image out = diff_of(a, b, tmp);
    expect_pixel(out, 0, 0, {255, 0, 0, 255}, "colour difference");
    expect_pixel(out, 1, 0, {255, 0, 0, 255}, "alpha difference");
    expect_pixel(out, 2, 0, {170, 170, 170, 255}, "alpha off by 2");
    expect_pixel(out, 3, 0, {255, 0, 0, 255}, "everything different");
    expect_pixel(out, 4, 0, {170, 170, 170, 255}, "equal");
}

TEST(Diff, OutputHasTheFirstImagesSize) {
    TempDir tmp;
    const Image mid = noisy_image(30, 20, 5);
    // One second image is larger than the first in both directions and the other is smaller in
    // both, so neither the larger nor the smaller size can pass for the first image's.
    for (auto &size : {std::pair<int, int>{60, 45}, std::pair<int, int>{7, 3}}) {
        const Image out = diff_of(mid, noisy_image(size.first, size.second, 6), tmp);
        EXPECT_EQ(out.width, 30);
        EXPECT_EQ(out.height, 20);
    }
}

TEST(Diff, SameFileGivesAnAllGreyPicture) {
    TempDir tmp;
    const Image img = noisy_image(40, 25, 9);
    write_png(tmp.path("a.png"), img);
    // The same path is given for both inputs, and the BMP output keeps exact pixel values for the
    // checks below.
    ASSERT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("a.png").c_str(), tmp.path("d.bmp").c_str()), 1);
    EXPECT_STREQ(ovimar_last_error(), "");
    const Image out = decode(tmp.path("d.bmp"));
    ASSERT_EQ(out.width, 40);
    for (int y = 0; y < out.height; y++) {
        for (int x = 0; x < out.width; x++) {
            const Rgba o = out.at(x, y);
            // 130 and 232 are the ends of the grey rule, reached by luma 0 and luma 255. Any red
            // pixel fails the equality of the channels.
            ASSERT_TRUE(o.r == o.g && o.g == o.b && o.a == 255 && o.r >= 130 && o.r <= 232) << x << "," << y;
        }
    }
}

TEST(Diff, ExtensionChoosesTheFormat) {
    TempDir tmp;
    write_png(tmp.path("a.png"), noisy_image(16, 16, 1));
    write_png(tmp.path("b.png"), noisy_image(16, 16, 2));
    // The inputs keep their absolute paths, so they are still found after the working directory
    // changes below.
    const std::string a = tmp.path("a.png"), b = tmp.path("b.png");
    ASSERT_EQ(mkdir(tmp.path("dir.old").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.path("out").c_str(), 0700), 0);
    // Relative paths, so that a name can start with the dot.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(tmp.path("").c_str()), 0);
    // The format is PNG unless the extension is a known one in any letter case. A dot that opens
    // the whole path starts no extension, so ".jpg" gives PNG, while in "out/.jpg" the dot has
    // characters before it and gives JPEG. A dot in a folder name must not count for the file
    // inside it.
    struct Case {
        const char *path, *format;
    } cases[] = {
        {"d.JPG", "jpeg"}, {"d.Jpeg", "jpeg"}, {"d.jpeg", "jpeg"}, {"d.BMP", "bmp"},
        {"d.png", "png"},  {"d.tga", "png"},   {"plain", "png"},   {".jpg", "png"},
        {"dir.old/out", "png"}, {"out/.jpg", "jpeg"}, {"d.", "png"},
        {"d.jpegjpegjpegjpeg", "png"},  // cut to 15 bytes, matches nothing
    };
    // The loop uses only EXPECT, so a wrong case can't leave the test before the working directory
    // is restored for the tests that run after it in this process.
    for (const Case &c : cases) {
        EXPECT_EQ(ovimar_diff(a.c_str(), b.c_str(), c.path), 1) << c.path << ": " << ovimar_last_error();
        EXPECT_EQ(format_of(c.path), c.format) << c.path;
        const Image out = decode(c.path);
        EXPECT_EQ(out.width, 16) << c.path;
        EXPECT_EQ(out.height, 16) << c.path;
    }
    ASSERT_EQ(chdir(previous), 0);
}

TEST(Diff, WrittenBytesEqualTheEncodersOwnFileOutput) {
    // The library writes through the encoders' callbacks; the file must be
    // byte for byte what the encoders' file functions write for the same
    // pixels. The expected pixels are made here from the documented rule.
    TempDir tmp;
    const Image a = noisy_image(45, 31, 3);
    Image b = a;
    // Black is far enough from the pattern to be certain of a difference: at x = 5 the red is 5 *
    // 255 / 44 = 28 with noise of at least -8, so 20 or more, and it only grows along the run.
    for (int x = 5; x < 20; x++) b.set(x, 10, {0, 0, 0, 255});
    Image expected(45, 31, {0, 0, 0, 255});
    for (int y = 0; y < 31; y++) {
        for (int x = 0; x < 45; x++) {
            const bool differs = y == 10 && x >= 5 && x < 20;
            expected.set(x, y, differs ? Rgba{255, 0, 0, 255} : expected_grey(a.at(x, y)));
        }
    }
    write_png(tmp.path("a.png"), a);
    write_png(tmp.path("b.png"), b);
    for (const char *name : {"d.png", "d.bmp", "d.jpg"}) {
        const std::string out = tmp.path(name), ref = tmp.path(std::string("ref-") + name);
        ASSERT_EQ(ovimar_diff(tmp.path("a.png").c_str(), tmp.path("b.png").c_str(), out.c_str()), 1);
        // name + 2 skips the "d." and leaves "png", "bmp" or "jpg", the format names
        // write_with_stb takes.
        write_with_stb(ref, expected, name + 2);
        EXPECT_EQ(read_bytes(out), read_bytes(ref)) << name;
    }
    const Image png = decode(tmp.path("d.png"));
    // PNG and BMP are lossless, so their decoded pixels must also equal the expected ones. JPEG is
    // lossy and is held to the byte comparison alone.
    EXPECT_EQ(png.px, expected.px);
    EXPECT_EQ(decode(tmp.path("d.bmp")).px, expected.px);
}

TEST(Diff, ExistingFileIsReplaced) {
    TempDir tmp;
    // The old file is far larger than a 3x2 PNG. If it were overwritten without being truncated,
    // the picture could still decode, but the size would stay at 100000 bytes and fail the check
    // below.
    write_bytes(tmp.path("d.png"), std::vector<uint8_t>(100000, 0xAB));
    const Image out = diff_of(Image(3, 2, {0, 0, 0, 255}), Image(3, 2, {0, 0, 0, 255}), tmp, "d.png");
    ASSERT_EQ(out.width, 3);
    EXPECT_LT(read_bytes(tmp.path("d.png")).size(), 1000u);
}

TEST(Diff, Failures) {
    TempDir tmp;
    write_png(tmp.path("a.png"), Image(2, 2, {0, 0, 0, 255}));
    const std::string a = tmp.path("a.png");
    const std::string out = tmp.path("d.png");
    const std::string missing = tmp.path("missing.png");
    const std::string no_dir = tmp.path("no/such/dir/d.png");
    // The first case, with all three paths null, expects the output path's message, which fixes
    // that this path is checked before the inputs. The pointers borrow from the strings above,
    // which outlive the table.
    struct Case {
        const char *a, *b, *out;
        std::string message;
    } cases[] = {
        {nullptr, nullptr, nullptr, "Null or empty output image path"},
        {a.c_str(), a.c_str(), "", "Null or empty output image path"},
        {nullptr, a.c_str(), out.c_str(), "Null image path or metrics pointer"},
        {a.c_str(), nullptr, out.c_str(), "Null image path or metrics pointer"},
        {a.c_str(), missing.c_str(), out.c_str(), "Failed to load '" + missing + "': Unable to open file"},
        {a.c_str(), a.c_str(), no_dir.c_str(), "Failed to write diff output file '" + no_dir + "'"},
        // Opens, but every write fails: no space left on the device.
        {a.c_str(), a.c_str(), "/dev/full", "Failed to write diff output file '/dev/full'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ovimar_diff(c.a, c.b, c.out), 0) << c.message;
        EXPECT_EQ(std::string(ovimar_last_error()), c.message);
    }
    // Three of the cases name this output and fail on their inputs, so a file here would mean that
    // it was opened before the images were loaded.
    EXPECT_EQ(format_of(out), "missing or empty") << "no file for a failed comparison";
}
