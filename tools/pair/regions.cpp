/*
 * Groups the marked pixels of a byte-per-pixel bitmap into connected regions and reports their
 * boxes and counts. clear_masked has to run on the bitmap before label_changes, which knows
 * nothing of masks. label_changes works in three steps: it finds runs row by row and joins them,
 * folds the figures of the runs into their region's root, then lists the largest regions.
 */
#include "pair/regions.h"

#include <algorithm>
#include <cstring>

std::vector<pixel_rect> clip_to_canvas(const std::vector<pixel_rect> &rects, int64_t width, int64_t height) {
    std::vector<pixel_rect> out;
    for (const pixel_rect &r : rects) {
        int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
        int64_t x1 = std::min<int64_t>(r.x + r.width, width), y1 = std::min<int64_t>(r.y + r.height, height);
        // A rectangle at x -5 with width 20 on a canvas 10 wide becomes x 0 to 10, so width 10.
        // Empty rectangles are dropped here as well.
        if (x0 >= x1 || y0 >= y1) continue;
        out.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return out;
}

void clear_masked(uint8_t *marks, int64_t width, int64_t height, const std::vector<pixel_rect> &masks) {
    for (const pixel_rect &m : clip_to_canvas(masks, width, height))
        for (int64_t y = m.y; y < m.y + m.height; y++) memset(marks + y * width + m.x, 0, size_t(m.width));
}

namespace {

struct run_stats {
    int64_t x0, x1, y0, y1;  // inclusive bounds
    uint64_t pixels;
};

struct run {
    int64_t x0, x1;  // inclusive columns
    uint32_t label;
};

uint32_t find(std::vector<uint32_t> &parent, uint32_t i) {
    while (parent[i] != i) {
        // Path halving: pointing entries at their grandparent on the way up keeps later lookups
        // short.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

change_map label_changes(const uint8_t *marks, int64_t width, int64_t height, size_t max_listed) {
    change_map out;
    std::vector<uint32_t> parent;
    std::vector<run_stats> stats;
    std::vector<run> above, here;
    for (int64_t y = 0; y < height; y++) {
        const uint8_t *row = marks + y * width;
        here.clear();
        size_t k = 0;  // the first run above that may still touch a run of this row
        for (int64_t x = 0; x < width;) {
            // Skip unmarked pixels eight at a time where the row allows it.
            while (x + 8 <= width) {
                uint64_t word;
                // memcpy reads the eight bytes whatever the alignment of row + x.
                memcpy(&word, row + x, 8);
                if (word) break;
                x += 8;
            }
            while (x < width && !row[x]) x++;
            if (x >= width) break;
            int64_t x0 = x;
            while (x < width && row[x]) x++;
            int64_t x1 = x - 1;
            uint32_t label = uint32_t(parent.size());
            parent.push_back(label);
            stats.push_back({x0, x1, y, y, uint64_t(x1 - x0 + 1)});
            // Runs above touch this one when they reach column x0 - 1 to x1 + 1.
            while (k < above.size() && above[k].x1 < x0 - 1) k++;
            // k stays where it is, because a run above may also touch the next run of this row.
            // The run 4 to 6 meets one above that starts at 7, by a corner, but not one that
            // starts at 8.
            for (size_t j = k; j < above.size() && above[j].x0 <= x1 + 1; j++) {
                uint32_t a = find(parent, above[j].label), b = find(parent, label);
                if (a == b) continue;
                // The smaller label stays the root, so a parent never exceeds its child and no
                // cycle can form.
                if (a < b) parent[b] = a;
                else parent[a] = b;
            }
            here.push_back({x0, x1, label});
        }
        std::swap(above, here);
    }
    // Each run's figures go to its region's root.
    for (uint32_t i = 0; i < parent.size(); i++) {
        uint32_t r = find(parent, i);
        out.differing += stats[i].pixels;
        // A root already holds its own run's figures; adding them again would count them twice.
        if (r == i) continue;
        run_stats &t = stats[r];
        const run_stats &s = stats[i];
        t.x0 = std::min(t.x0, s.x0);
        t.x1 = std::max(t.x1, s.x1);
        t.y0 = std::min(t.y0, s.y0);
        t.y1 = std::max(t.y1, s.y1);
        t.pixels += s.pixels;
    }
    std::vector<change_region> all;
    for (uint32_t i = 0; i < parent.size(); i++) {
        if (parent[i] != i) continue;
        const run_stats &s = stats[i];
        all.push_back({{s.x0, s.y0, s.x1 - s.x0 + 1, s.y1 - s.y0 + 1}, s.pixels});
    }
    out.regions_total = all.size();
    if (!all.empty()) {
        pixel_rect b = all[0].box;
        // Right and bottom edges are kept exclusive while merging. Boxes covering columns 2 to 5
        // and column 10 give edges 2 and 11, so width 9.
        int64_t bx1 = b.x + b.width, by1 = b.y + b.height;
        for (const change_region &c : all) {
            b.x = std::min(b.x, c.box.x);
            b.y = std::min(b.y, c.box.y);
            bx1 = std::max(bx1, c.box.x + c.box.width);
            by1 = std::max(by1, c.box.y + c.box.height);
        }
        b.width = bx1 - b.x;
        b.height = by1 - b.y;
        out.bounding_box = b;
    }
    // Regions that tie on all five fields are identical, so the list does not depend on how the
    // sort, which is not stable, orders equals.
    auto larger = [](const change_region &a, const change_region &b) {
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (a.box.y != b.box.y) return a.box.y < b.box.y;
        if (a.box.x != b.box.x) return a.box.x < b.box.x;
        if (a.box.width != b.box.width) return a.box.width < b.box.width;
        return a.box.height < b.box.height;
    };
    size_t listed = std::min(max_listed, all.size());
    std::partial_sort(all.begin(), all.begin() + long(listed), all.end(), larger);
    all.resize(listed);
    out.regions = std::move(all);
    return out;
}
