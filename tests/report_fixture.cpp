// Writes a small batch report for the page test: UI-like images with awkward
// names (quotes, markup, '&', '%', '#', a name that is not UTF-8), compared
// by the library, laid out as the batch command lays out its report folder.
// With --trees it writes the two trees instead (OUT_DIR/expected and
// OUT_DIR/actual) for the batch command to compare.
//
//   ovimar_report_fixture [--trees] OUT_DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "ovimar.h"
#include "report/folder.h"
#include "report/model.h"

namespace fs = std::filesystem;

namespace {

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

struct writer {
    std::string dir;
    bool trees = false;
    batch_report report;

    std::string image(const std::string &side, const std::string &path, const Image &img) {
        std::string rel = (trees ? "" : "images/") + side + "/" + path;
        fs::create_directories(fs::path(dir + "/" + rel).parent_path());
        write_png(dir + "/" + rel, img);
        return rel;
    }

    // A compared pair: numbers and diff image from the library.
    void pair(const std::string &path, const Image &expected, const Image &actual) {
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
        if (differing > 0) item.failures.push_back({"max-diff-pixels", 0, static_cast<double>(differing)});
        if (expected.width != actual.width || expected.height != actual.height)
            item.failures.push_back({"fail-on-size-change", 1, 1});
        item.status = item.failures.empty() ? "passed" : "failed";
        if (item.status == "failed") {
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
    fill(total_changed, W / 4 + 16, 44 + 3 * 16, 150, 6, {90, 96, 110, 255});  // one longer line
    w.pair("checkout/<total> & tax.png", total, total_changed);

    Image menu = screen(W, H, 4), menu_changed = menu;
    menu_changed.set(200, 150, {255, 0, 255, 255});  // a single pixel
    w.pair("caf\xE9 menu.png", menu, menu_changed);

    Image hero = screen(W, H, 8), hero_changed = hero;
    fill(hero_changed, 0, 0, W, 28, {60, 64, 72, 255});  // the title bar's shade
    w.pair("marketing/100% #1?.png", hero, hero_changed);  // characters with a meaning in URLs

    w.pair("size/changed.png", screen(W, H, 5), screen(W * 2 / 3, H, 5));

    batch_item fresh;
    fresh.path = "new/banner.png";
    fresh.status = "new";
    fresh.actual_size = image_size{W, H};
    fresh.actual_image = w.image("actual", fresh.path, screen(W, H, 6));
    w.report.items.push_back(fresh);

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
        ok.path = "suite/pass-" + std::to_string(1000 + i).substr(1) + ".png";
        ok.status = "passed";
        ok.similarity = 100.0f;
        ok.different_pixels = 0;
        ok.total_pixels = static_cast<uint64_t>(W) * H;
        ok.expected_size = ok.actual_size = image_size{W, H};
        w.report.items.push_back(ok);
    }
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
