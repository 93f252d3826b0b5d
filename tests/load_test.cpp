// Decoding: format conversions to RGBA and every load failure message.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "hostile_files.h"
#include "ovimar.h"

namespace {

// The decoded pixels of one of the layout files equal `expected` exactly
// when the comparison calls the two identical.
void expect_decodes_to(const std::string &file, const Image &expected) {
    TempDir tmp;
    // Copies the entry whose name matches into the temporary directory; a name that matches no
    // entry writes nothing, so the comparison below has no layout file to load.
    for (const HostileFile &f : layout_files()) {
        if (f.name == file) write_bytes(tmp.path(file), f.bytes);
    }
    write_png(tmp.path("expected.png"), expected);
    // The layout file goes first, so its own decoded size sets the canvas. A wrong size then shows
    // up in the total as well as in the identity flag.
    const char *json = ovimar_stats(tmp.path(file).c_str(), tmp.path("expected.png").c_str());
    // ASSERT leaves just this helper on failure; the calling test carries on with its next layout.
    ASSERT_NE(json, nullptr) << ovimar_last_error();
    // The cast widens before the multiplication, so the pixel count is formed in 64 bits and not
    // in int.
    EXPECT_EQ(json, identical_stats((uint64_t)expected.width * expected.height)) << file;
}

// Fills in row order: with w = 3, entry 4 lands at x = 1, y = 1. `pixels` must hold at least w * h
// entries, because the indexing is unchecked.
Image from_pixels(int w, int h, const std::vector<Rgba> &pixels) {
    Image img(w, h, {0, 0, 0, 0});
    for (int i = 0; i < w * h; i++) img.set(i % w, i / w, pixels[i]);
    return img;
}

}  // namespace

TEST(Load, ConvertsEveryLayoutToRgba) {
    // A grey sample is repeated in red, green and blue and gets alpha 255, so 77 becomes {77, 77,
    // 77, 255}.
    expect_decodes_to("grey.png", from_pixels(3, 2, {{0, 0, 0, 255}, {77, 77, 77, 255}, {255, 255, 255, 255},
                                                     {128, 128, 128, 255}, {1, 1, 1, 255}, {200, 200, 200, 255}}));
    expect_decodes_to("grey_alpha.png", from_pixels(2, 1, {{10, 10, 10, 20}, {250, 250, 250, 128}}));
    // 16-bit samples keep their high byte.
    expect_decodes_to("rgb16.png", from_pixels(2, 1, {{0x12, 0xFF, 0x00, 255}, {0x80, 0x7F, 0xFF, 255}}));
    // Transparency has to follow the individual colour: the green pixel keeps alpha 64 while its
    // neighbours stay opaque.
    expect_decodes_to("palette.png", from_pixels(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 64},
                                                        {0, 0, 255, 255}, {255, 0, 0, 255}}));
    expect_decodes_to("tiny.gif", from_pixels(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255},
                                                     {0, 0, 255, 255}, {255, 255, 255, 255}}));
}

TEST(Load, FailureMessages) {
    TempDir tmp;
    const std::string text = tmp.path("notes.png");
    // Plain text under a .png name: the content decides the message, not the extension.
    write_bytes(text, std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}));
    const std::string empty = tmp.path("empty.png");
    write_bytes(empty, {});
    const std::string zero_width = tmp.path("zero-width.bmp");
    write_bytes(zero_width, bmp_header(0, 4));
    const std::string good = tmp.path("good.png");
    write_png(good, Image(1, 1, {0, 0, 0, 255}));

    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"/nonexistent/dir/a.png", "Failed to load '/nonexistent/dir/a.png': Unable to open file"},
        {"", "Failed to load '': Unable to open file"},
        {tmp.path(""), "Failed to load '" + tmp.path("") + "': Image not of any known type, or corrupt"},
        {text, "Failed to load '" + text + "': Image not of any known type, or corrupt"},
        {empty, "Failed to load '" + empty + "': Image not of any known type, or corrupt"},
        {zero_width, "Failed to load '" + zero_width + "': Image has no pixels"},
    };
    for (const Case &c : cases) {
        // Each bad path is tried on both sides of a valid image, so the message must name the
        // failing file whichever argument it was.
        EXPECT_EQ(ovimar_similarity(c.path.c_str(), good.c_str()), -1.0f) << c.path;
        EXPECT_EQ(std::string(ovimar_last_error()), c.message);
        EXPECT_EQ(ovimar_similarity(good.c_str(), c.path.c_str()), -1.0f) << c.path;
        EXPECT_EQ(std::string(ovimar_last_error()), c.message);
    }
}

TEST(Load, FirstFailureMeansSecondIsNotRead) {
    // Both paths are missing, so a read of the second would put its own name into the message.
    EXPECT_EQ(ovimar_similarity("/nonexistent/first.png", "/nonexistent/second.png"), -1.0f);
    EXPECT_STREQ(ovimar_last_error(), "Failed to load '/nonexistent/first.png': Unable to open file");
}

TEST(Load, FailureWithoutReasonNeverBorrowsAnEarlierOne) {
    TempDir tmp;
    // A GIF whose first block is the trailer: the decoder fails it without a
    // reason of its own.
    const std::string gif = tmp.path("trailer.gif");
    write_bytes(gif, trailer_first_gif());
    const std::string text = tmp.path("notes.png");
    write_bytes(text, std::vector<uint8_t>({'h', 'i'}));

    ovimar_similarity(text.c_str(), text.c_str());
    // Confirms that a real reason is in place first; without it the "(null)" expected below would
    // prove nothing about stale reasons.
    ASSERT_NE(std::string(ovimar_last_error()).find("Image not of any known type"), std::string::npos);
    EXPECT_EQ(ovimar_similarity(gif.c_str(), gif.c_str()), -1.0f);
    EXPECT_EQ(std::string(ovimar_last_error()), "Failed to load '" + gif + "': (null)");
}
