// Writes a small batch report for the page test: UI-like images with awkward
// names (quotes, markup, '&', '%', '#', a name that is not UTF-8), compared
// by the library, laid out as the batch command lays out its report folder.
// With --trees it writes the two trees instead (OUT_DIR/expected and
// OUT_DIR/actual) for the batch command to compare.
//
//   ovimar_report_fixture [--trees] OUT_DIR
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "ovimar.h"
#include "report/folder.h"
#include "report/model.h"

namespace fs = std::filesystem;

namespace {

// Clips at the right and bottom edges alone, so callers pass an origin that is not negative. A
// rectangle running past the canvas is cut short; one with no width or height draws nothing.
void fill(Image &img, int x0, int y0, int w, int h, Rgba c) {
    for (int y = y0; y < y0 + h && y < img.height; y++)
        for (int x = x0; x < x0 + w && x < img.width; x++) img.set(x, y, c);
}

// A window with a title bar, a side panel, "text" lines and a button.
Image screen(int w, int h, uint32_t seed) {
    Image img(w, h, {246, 247, 249, 255});
    fill(img, 0, 0, w, 28, {40, 44, 52, 255});
    fill(img, 0, 28, w / 4, h - 28, {228, 231, 236, 255});
    for (int line = 0; line < 8; line++) {
        int len = 40 + static_cast<int>((seed * 2654435761u >> (line * 3)) % (w / 2));
        fill(img, w / 4 + 16, 44 + line * 16, len, 6, {90, 96, 110, 255});
    }
    fill(img, w - 110, h - 44, 90, 28, {37, 99, 235, 255});
    return img;
}

// Collects report items while writing their images under dir. With trees set, the image files are
// the whole result and the collected items go unused.
struct writer {
    std::string dir;
    bool trees = false;
    batch_report report;

    // Returns the path relative to dir, the form the report items store; callers put dir in front
    // again to open the file. Names may contain folders, so the parent is created first.
    std::string image(const std::string &side, const std::string &path, const Image &img) {
        std::string rel = (trees ? "" : "images/") + side + "/" + path;
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        write_png(dir + "/" + rel, img);
        return rel;
    }

    // The differing pixels outside the masks as one region (the fixture's
    // changes are each one rectangle), with the masks clipped to the canvas.
    static void where(batch_item &item, const Image &a, const Image &b, const std::vector<pixel_rect> &masks) {
        // Pixels of different sizes are not paired up: the item keeps no masks, box or regions,
        // and pair() then falls back on the library's count.
        if (a.width != b.width || a.height != b.height) return;
        // An inverted box, so the first differing pixel sets all four edges. It stays inverted
        // when nothing differs, hence the return on n == 0 before it is used.
        int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
        uint64_t n = 0;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                bool masked = false;
                for (const auto &m : masks) masked = masked || (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height);
                Rgba p = a.at(x, y), q = b.at(x, y);
                if (masked || (p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)) continue;
                n++;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        // Done before the early return, so an item whose differences are all masked still records
        // its masks, and pair() can tell that case from an unmasked one.
        for (auto m : masks) {
            m.width = std::min(m.width, a.width - m.x);
            m.height = std::min(m.height, a.height - m.y);
            item.masks.push_back(m);
        }
        if (n == 0) return;
        // x1 and y1 are inclusive, hence the + 1: a single pixel at (200, 150) gives a 1 x 1 box.
        item.bounding_box = pixel_rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
        item.regions.push_back({x0, y0, x1 - x0 + 1, y1 - y0 + 1, n});
        item.regions_total = 1;
    }

    // A compared pair: numbers and diff image from the library.
    void pair(const std::string &path, const Image &expected, const Image &actual,
              const std::vector<pixel_rect> &masks = {}, bool accepted = false) {
        // The files must be written before the library calls below, which read them back by path.
        std::string e = image("expected", path, expected), a = image("actual", path, actual);
        if (trees) return;
        batch_item item;
        item.path = path;
        item.expected_size = image_size{expected.width, expected.height};
        item.actual_size = image_size{actual.width, actual.height};
        std::string ep = dir + "/" + e, ap = dir + "/" + a;
        float similarity = ovimar_similarity(ep.c_str(), ap.c_str());
        const char *stats = ovimar_stats(ep.c_str(), ap.c_str());
        unsigned long long differing = 0, total = 0;
        // The null test comes first so that strstr never gets a null string. The scan needs
        // total_pixels to follow directly after different_pixels in the text.
        if (stats == nullptr || similarity < 0 ||
            std::sscanf(std::strstr(stats, "\"different_pixels\":"), "\"different_pixels\":%llu,\"total_pixels\":%llu",
                        &differing, &total) != 2) {
            std::fprintf(stderr, "report_fixture: %s\n", ovimar_last_error());
            std::exit(1);
        }
        item.similarity = similarity;
        item.different_pixels = differing;
        item.total_pixels = total;
        item.perceptual = ovimar_perceptual(ep.c_str(), ap.c_str());
        where(item, expected, actual, masks);
        // The library is not told of the masks, so with masks the count comes from where(). For a
        // title bar of 480 x 28 with its left 240 columns masked, 6720 of the 13440 changed pixels
        // count.
        uint64_t counted = item.masks.empty() ? differing : (item.regions.empty() ? 0 : item.regions[0].pixels);
        if (counted > 0) item.failures.push_back({"max-diff-pixels", 0, static_cast<double>(counted)});
        if (expected.width != actual.width || expected.height != actual.height)
            item.failures.push_back({"fail-on-size-change", 1, 1});
        item.status = item.failures.empty() ? "passed" : "failed";
        // Acceptance is kept for failed pairs; a passing pair has nothing to accept.
        item.accepted = accepted && item.status == "failed";
        // A made-up time that depends on the item's position alone, so it is the same in every
        // run: 0.004 for the first item, 0.005 for the second.
        item.time = 0.004 + 0.001 * static_cast<double>(report.items.size());
        if (item.status == "failed") {
            // The suffix is added to the full name, so home/page.png would become
            // home/page.png.png.
            std::string d = "images/diff/" + path + ".png";
            fs::create_directories(fs::path(dir + "/" + d).parent_path());
            if (!ovimar_diff(ep.c_str(), ap.c_str(), (dir + "/" + d).c_str())) {
                std::fprintf(stderr, "report_fixture: %s\n", ovimar_last_error());
                std::exit(1);
            }
            item.expected_image = e;
            item.actual_image = a;
            item.diff_image = d;
        } else {
            // The batch command copies only what a person needs to look at.
            fs::remove(ep);
            fs::remove(ap);
        }
        report.items.push_back(item);
    }
};

}  // namespace

int main(int argc, char **argv) {
    writer w;
    // The flag counts only with a folder after it; a lone argument is taken as OUT_DIR, which is
    // the last argument in both forms.
    w.trees = argc == 3 && std::strcmp(argv[1], "--trees") == 0;
    if (argc != 2 && !w.trees) {
        std::fprintf(stderr, "usage: ovimar_report_fixture [--trees] OUT_DIR\n");
        return 2;
    }
    w.dir = argv[argc - 1];
    w.report.expected_dir = "baseline";
    w.report.actual_dir = "screenshots";
    w.report.gates.max_diff_pixels = 0;
    w.report.gates.fail_on_size_change = true;
    w.report.gates.fail_on_missing = true;
    std::string error;
    // Must run before the first pair() call, which already writes into this folder.
    if (!remove_previous_report(w.dir, &error)) {
        std::fprintf(stderr, "report_fixture: %s\n", error.c_str());
        return 2;
    }

    const int W = 480, H = 300;
    Image base = screen(W, H, 1);
    w.pair("home/page.png", base, base);
    w.pair("settings/ok.png", screen(W, H, 2), screen(W, H, 2));

    Image button = base;
    fill(button, W - 110, H - 44, 90, 28, {220, 38, 38, 255});  // the button turned red
    w.pair("login/button \"primary\".png", base, button);

    Image total = screen(W, H, 3), total_changed = total;
    // With seed 3 this line is 46 pixels long, so drawing 150 over it changes 104 columns by 6
    // rows: one region of 624 pixels starting at x = 182.
    fill(total_changed, W / 4 + 16, 44 + 3 * 16, 150, 6, {90, 96, 110, 255});  // one longer line
    w.pair("checkout/<total> & tax.png", total, total_changed);

    Image menu = screen(W, H, 4), menu_changed = menu;
    menu_changed.set(200, 150, {255, 0, 255, 255});  // a single pixel
    // The space ends the hex escape; a hex digit directly after E9 would be read as part of it.
    w.pair("caf\xE9 menu.png", menu, menu_changed);

    Image hero = screen(W, H, 8), hero_changed = hero;
    fill(hero_changed, 0, 0, W, 28, {60, 64, 72, 255});  // the title bar's shade
    // Characters with a meaning in URLs; the left half of the title bar is masked.
    w.pair("marketing/100% #1?.png", hero, hero_changed, {{0, 0, W / 2, 28}});

    Image header = screen(W, H, 10), header_changed = header;
    fill(header_changed, 0, 0, W, 28, {12, 80, 160, 255});  // a new header colour, accepted by --update
    w.pair("accepted/header.png", header, header_changed, {}, true);

    // 480 against 320 pixels wide: fails on size whatever the pixel count, and carries no regions.
    w.pair("size/changed.png", screen(W, H, 5), screen(W * 2 / 3, H, 5));

    batch_item fresh;
    fresh.path = "new/banner.png";
    fresh.status = "new";
    fresh.actual_size = image_size{W, H};
    // One-sided items bypass pair() but still write their image, so the trees also hold files
    // present on one side.
    fresh.actual_image = w.image("actual", fresh.path, screen(W, H, 6));
    w.report.items.push_back(fresh);

    batch_item added;
    added.path = "accepted/new-page.png";
    added.status = "new";
    added.accepted = true;
    added.actual_size = image_size{W, H};
    added.actual_image = w.image("actual", added.path, screen(W, H, 11));
    added.failures.push_back({"fail-on-new", 1, 1});
    w.report.items.push_back(added);

    batch_item gone;
    gone.path = "old/footer.png";
    gone.status = "missing";
    gone.expected_size = image_size{W, H};
    gone.expected_image = w.image("expected", gone.path, screen(W, H, 7));
    gone.failures.push_back({"fail-on-missing", 1, 1});
    w.report.items.push_back(gone);

    batch_item broken;
    broken.path = "broken.png";
    broken.status = "error";
    broken.error = "Failed to load 'screenshots/broken.png': Image not of any known type, or corrupt";
    w.report.items.push_back(broken);
    // Enough passed items that the page lists them a page at a time.
    for (int i = 0; !w.trees && i < 120; i++) {
        batch_item ok;
        // Adding 1000 and dropping the first digit pads to three digits: 7 becomes 1007, then
        // "007". This holds for i below 1000.
        ok.path = "suite/pass-" + std::to_string(1000 + i).substr(1) + ".png";
        ok.status = "passed";
        ok.similarity = 100.0f;
        ok.different_pixels = 0;
        ok.total_pixels = static_cast<uint64_t>(W) * H;
        ok.expected_size = ok.actual_size = image_size{W, H};
        w.report.items.push_back(ok);
    }
    // Bytes that are no image, on both sides, give the batch command a real load error in place of
    // the hand-written one above. Returning here skips the report.
    if (w.trees) {
        write_bytes(w.dir + "/expected/broken.png", {'n', 'o', 't', ' ', 'P', 'N', 'G'});
        write_bytes(w.dir + "/actual/broken.png", {'n', 'o', 't', ' ', 'P', 'N', 'G'});
        return 0;
    }

    if (!write_report(w.dir, w.report, &error)) {
        std::fprintf(stderr, "report_fixture: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
