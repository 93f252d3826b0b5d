// Writes a visual-regression suite of UI-like 1920x1080 PNG screenshots:
// OUT_DIR/expected/<area>/<page>.png and OUT_DIR/actual/<same>.png.
//
//   ovimar_screenshot_suite OUT_DIR [PAIRS]     (200 pairs by default)
//
// Each page is a window with a gradient title bar, a side menu, cards of
// "text" (glyph-like strokes with soft edges), a bar chart, an image panel
// and buttons. Most actual screenshots are byte copies of the expected ones,
// as a deterministic renderer gives; one in ten has a small change (a word, a
// button colour, a card moved by a pixel, a few pixels), and one in twenty-five
// is re-rendered with channel noise of 1, which the pixel match rule ignores.
// Prints the counts of each kind.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace fs = std::filesystem;

namespace {

const int W = 1920, H = 1080;

// A xorshift generator: the same seed gives the same page on every run. The state must not be 0,
// since each shift and xor would then give 0 again forever.
struct rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Both ends are included, and hi must not be below lo. in(2, 9) takes next() % 8, so 0 to 7,
    // and adds 2.
    int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Weights out of 256: 0 gives a, 256 gives b, and the shift rounds down. For a = 247, b = 70 and
// t256 = 230 the sum is 22522, which gives 87.
uint8_t mix(uint8_t a, uint8_t b, int t256) { return static_cast<uint8_t>((a * (256 - t256) + b * t256) >> 8); }

void rect(Image &img, int x0, int y0, int w, int h, Rgba c) {
    // The far edges come from the unclamped corner, so a rectangle that starts off the image loses
    // its hidden part instead of sliding in: x0 = -1 with w = 200 fills columns 0 to 198.
    int x1 = std::min(img.width, x0 + w), y1 = std::min(img.height, y0 + h);
    for (int y = std::max(0, y0); y < y1; y++)
        for (int x = std::max(0, x0); x < x1; x++) img.set(x, y, c);
}

// A rectangle blended over what is there (coverage out of 256): soft glyph edges.
void blend(Image &img, int x0, int y0, int w, int h, Rgba c, int cover) {
    int x1 = std::min(img.width, x0 + w), y1 = std::min(img.height, y0 + h);
    for (int y = std::max(0, y0); y < y1; y++)
        for (int x = std::max(0, x0); x < x1; x++) {
            Rgba p = img.at(x, y);
            img.set(x, y, {mix(p.r, c.r, cover), mix(p.g, c.g, cover), mix(p.b, c.b, cover), 255});
        }
}

void hgradient(Image &img, int x0, int y0, int w, int h, Rgba a, Rgba b) {
    for (int x = x0; x < x0 + w && x < img.width; x++) {
        // The step stops just short of b: with w = 1920 the last column gets 1919 * 256 / 1920 =
        // 255. The max avoids a division by zero.
        int t = (x - x0) * 256 / std::max(1, w);
        rect(img, x, y0, 1, h, {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), 255});
    }
}

// A glyph: a stem or two, a bar, anti-aliased sides.
void glyph(Image &img, int x, int y, int size, Rgba ink, uint32_t shape) {
    // Integer sizes: 20 gives a width of 12 and a stem of 2, while 12 gives 7 and 1. The left stem
    // is always drawn, and the low four bits of shape switch the other strokes on, so there are 16
    // shapes.
    int w = size * 5 / 8, stem = std::max(1, size / 7);
    blend(img, x, y, stem, size, ink, 230);
    blend(img, x + stem, y, 1, size, ink, 90);
    if (shape & 1) blend(img, x + w - stem, y + size / 3, stem, size - size / 3, ink, 230);
    if (shape & 2) blend(img, x, y + size / 2, w, stem, ink, 200);
    if (shape & 4) blend(img, x, y, w, stem, ink, 200);
    if (shape & 8) blend(img, x, y + size - stem, w, stem, ink, 200);
}

// Returns the x after the text.
int text(Image &img, int x, int y, int size, int words, Rgba ink, rng &r, int max_x) {
    for (int word = 0; word < words; word++) {
        int letters = r.in(2, 9);
        // A word is drawn whole or not at all, and the first one that does not fit ends the text.
        // Its length has already been drawn from r, so the state left for the caller depends on
        // the room between x and max_x.
        if (x + letters * (size * 5 / 8 + 2) > max_x) break;
        for (int i = 0; i < letters; i++) {
            glyph(img, x, y, size, ink, r.next());
            x += size * 5 / 8 + 2;
        }
        x += size / 2;
    }
    return x;
}

// The finished image with positions noted while drawing, so that write_pair can repaint a spot
// without repeating the layout sums.
struct page {
    Image img;
    int button_x = 0, button_y = 0;
    int card_x = 0, card_y = 0;
    int word_x = 0, word_y = 0;
};

// The page depends on seed and card_shift alone. All parts draw from the one generator in a fixed
// order, so adding, removing or moving a draw changes everything painted after it. Later shapes
// cover earlier ones, so backgrounds come first.
page render(uint32_t seed, int card_shift) {
    // The product wraps modulo 2^32, which is defined for unsigned values. The added constant
    // keeps page 0 from starting the generator at 0.
    rng r{seed * 2654435761u + 12345};
    page p;
    p.img = Image(W, H, {247, 248, 250, 255});
    Image &img = p.img;
    for (int y = 0; y < H; y++) {
        uint8_t v = static_cast<uint8_t>(250 - y * 10 / H);
        rect(img, 0, y, W, 1, {v, v, static_cast<uint8_t>(v + 2 > 255 ? 255 : v + 2), 255});
    }
    Rgba accent = {static_cast<uint8_t>(r.in(20, 90)), static_cast<uint8_t>(r.in(80, 140)),
                   static_cast<uint8_t>(r.in(170, 240)), 255};
    hgradient(img, 0, 0, W, 64, {32, 36, 44, 255}, {52, 58, 72, 255});
    text(img, 28, 22, 20, 2, {240, 242, 245, 255}, r, 600);
    for (int i = 0; i < 5; i++) text(img, 900 + i * 150, 26, 14, 1, {200, 205, 215, 255}, r, 900 + i * 150 + 130);

    rect(img, 0, 64, 280, H - 64, {236, 239, 243, 255});
    rect(img, 280, 64, 1, H - 64, {214, 219, 226, 255});
    for (int i = 0; i < 14; i++) {
        int y = 96 + i * 44;
        if (i == 3) rect(img, 12, y - 10, 256, 36, {220, 228, 240, 255});
        blend(img, 28, y, 16, 16, accent, 160);
        text(img, 56, y + 2, 13, r.in(1, 3), {70, 76, 88, 255}, r, 260);
    }

    for (int c = 0; c < 6; c++) {
        // Three columns and two rows: card 4 sits at 840, 570, or at 841 with a shift of 1. Its
        // text limits are taken from cx and move along, so the same words fit, r is left in the
        // same state and the rest of the page stays identical.
        int cx = 320 + (c % 3) * 520 + (c == 4 ? card_shift : 0), cy = 100 + (c / 3) * 470;
        if (c == 4) {
            p.card_x = cx;
            p.card_y = cy;
        }
        // The grey rectangle is one pixel larger on each side than the white one painted over it,
        // which leaves the border.
        rect(img, cx - 1, cy - 1, 482, 432, {216, 221, 228, 255});
        rect(img, cx, cy, 480, 430, {255, 255, 255, 255});
        text(img, cx + 24, cy + 24, 18, r.in(2, 4), {30, 34, 40, 255}, r, cx + 456);
        // Six consecutive values modulo 3 give each page two cards of each kind, in places that
        // rotate with the seed.
        int kind = static_cast<int>((seed + c) % 3);
        if (kind == 0) {
            for (int line = 0; line < 14; line++) {
                int y = cy + 70 + line * 24;
                text(img, cx + 24, y, 12, r.in(4, 9), {88, 94, 106, 255}, r, cx + 456);
                if (c == 1 && line == 2) {
                    p.word_x = cx + 24;
                    p.word_y = y;
                }
            }
        } else if (kind == 1) {
            for (int bar = 0; bar < 16; bar++) {
                int h = r.in(40, 300);
                // Blue starts at 170 or more and loses at most 15 * 4 = 60, so the cast cannot
                // wrap.
                Rgba shade = {accent.r, accent.g, static_cast<uint8_t>(accent.b - bar * 4), 255};
                rect(img, cx + 30 + bar * 27, cy + 380 - h, 18, h, shade);
            }
            rect(img, cx + 24, cy + 381, 432, 1, {180, 186, 196, 255});
        } else {
            // As c stays below 7, seed * 7 + c differs for each panel of a page and between
            // neighbouring pages. The panel takes nothing from r.
            Image photo = noisy_image(432, 260, seed * 7 + c);
            for (int y = 0; y < photo.height; y++)
                for (int x = 0; x < photo.width; x++) img.set(cx + 24 + x, cy + 70 + y, photo.at(x, y));
            text(img, cx + 24, cy + 350, 12, 6, {88, 94, 106, 255}, r, cx + 456);
        }
    }
    p.button_x = W - 220;
    p.button_y = H - 70;
    rect(img, p.button_x, p.button_y, 180, 44, accent);
    text(img, p.button_x + 30, p.button_y + 15, 14, 2, {255, 255, 255, 255}, r, p.button_x + 160);
    rect(img, p.button_x - 200, p.button_y, 180, 44, {255, 255, 255, 255});
    text(img, p.button_x - 170, p.button_y + 15, 14, 1, {60, 66, 78, 255}, r, p.button_x - 40);
    return p;
}

enum kind { UNCHANGED, CHANGED, NOISE };

// The two tests never meet: numbers of the form 25k + 7 end in 7 or 2, never in 3. The choice
// depends on i alone, so main can count the kinds again without asking the workers.
kind kind_of(int i) {
    if (i % 10 == 3) return CHANGED;
    if (i % 25 == 7) return NOISE;
    return UNCHANGED;
}

void write_pair(const std::string &out, int i) {
    static const char *const areas[] = {"dashboard", "settings", "checkout", "profile", "search"};
    // Adding 1000 and dropping the first digit pads with zeros: i = 7 gives 1007, then 007, under
    // areas[2], checkout.
    std::string rel = std::string(areas[i % 5]) + "/page-" + std::to_string(1000 + i).substr(1) + ".png";
    std::string expected = out + "/expected/" + rel, actual = out + "/actual/" + rel;
    fs::create_directories(fs::path(expected).parent_path());
    fs::create_directories(fs::path(actual).parent_path());
    page base = render(static_cast<uint32_t>(i), 0);
    write_png(expected, base.img);
    kind k = kind_of(i);
    if (k == UNCHANGED) {
        fs::copy_file(expected, actual, fs::copy_options::overwrite_existing);
        return;
    }
    Image changed = base.img;
    if (k == NOISE) {
        rng r{static_cast<uint32_t>(i) + 99};
        // Noise stays below the title bar and right of the side menu, on every third column. One d
        // of -1, 0 or 1 serves all three channels of a pixel, and the clamp keeps 255 + 1 from
        // wrapping to 0.
        for (int y = 64; y < H; y += 1)
            for (int x = 300; x < W; x += 3) {
                Rgba p = changed.at(x, y);
                int d = static_cast<int>(r.next() % 3) - 1;
                auto nudge = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(v + d, 0, 255)); };
                changed.set(x, y, {nudge(p.r), nudge(p.g), nudge(p.b), 255});
            }
    } else {
        // Changed pages are 3, 13, 23, 33 and so on, so i / 10 counts them and the four changes
        // take turns; page 43 starts again at case 0.
        switch ((i / 10) % 4) {
            case 0: {  // one word re-set
                rng r{static_cast<uint32_t>(i) + 7};
                rect(changed, base.word_x, base.word_y - 1, 200, 14, {255, 255, 255, 255});
                text(changed, base.word_x, base.word_y, 12, 3, {88, 94, 106, 255}, r, base.word_x + 200);
                break;
            }
            case 1:  // the primary button changes colour
                rect(changed, base.button_x, base.button_y, 180, 44, {207, 34, 46, 255});
                break;
            case 2:  // a card moved right by one pixel
                // Rendered anew from the same seed, so that the strip the card leaves shows the
                // proper background.
                changed = render(static_cast<uint32_t>(i), 1).img;
                break;
            default:  // a few pixels
                for (int k2 = 0; k2 < 6; k2++) changed.set(700 + k2 * 97, 300 + k2 * 53, {255, 0, 255, 255});
                break;
        }
    }
    write_png(actual, changed);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ovimar_screenshot_suite OUT_DIR [PAIRS]\n");
        return 2;
    }
    std::string out = argv[1];
    // atoi gives 0 for text that does not start with a number, so the check below refuses it.
    int pairs = argc == 3 ? std::atoi(argv[2]) : 200;
    if (pairs < 1) {
        std::fprintf(stderr, "ovimar_screenshot_suite: PAIRS must be a positive number\n");
        return 2;
    }
    // A suite written earlier is replaced; any other folder is left alone,
    // so that a mistyped OUT_DIR never costs anyone their files.
    const fs::path marker = fs::path(out) / ".ovimar-screenshot-suite";
    std::error_code ec;
    if (fs::exists(out, ec) && !fs::is_empty(out, ec) && !fs::exists(marker, ec)) {
        std::fprintf(stderr, "ovimar_screenshot_suite: %s holds files that no earlier suite wrote; "
                             "name an empty or new folder\n", out.c_str());
        return 2;
    }
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    // The removal above took any old marker with it. Writing the new one before the workers start
    // lets a later run replace a suite that was cut short.
    if (FILE *f = std::fopen(marker.c_str(), "w")) std::fclose(f);
    std::atomic<int> next{0};
    // hardware_concurrency may return 0 when the count is unknown; the outer max still gives one
    // worker.
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&] {
            // The atomic increment hands each index to one worker. A pair's content depends only
            // on its index, so the number of threads does not change the suite.
            for (int i = next++; i < pairs; i = next++) write_pair(out, i);
        });
    // The workers hold references to next, out and pairs, so they must end before main returns.
    for (auto &t : pool) t.join();
    int counts[3] = {0, 0, 0};
    // The enumerators 0 to 2 serve as indexes. For 200 pairs this gives 20 changed, 8 with noise
    // and 172 unchanged.
    for (int i = 0; i < pairs; i++) counts[kind_of(i)]++;
    std::printf("%d pairs of %dx%d PNG screenshots in %s: %d unchanged (byte copies), %d with a small change, "
                "%d re-rendered with noise of 1\n",
                pairs, W, H, out.c_str(), counts[UNCHANGED], counts[CHANGED], counts[NOISE]);
    return 0;
}
