/*
 * Chooses a rectangle of the canvas and scales it into a small packed image. thumbnail_scale first
 * averages the source pixels and records which thumbnail pixels cover a mark, then paints the red
 * in a second pass, so averaging cannot dilute it. The channel count is settled last, from the
 * finished pixels.
 */
#include "pair/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>


pixel_rect thumbnail_crop(int width, int height, const std::optional<pixel_rect> &around) {
    pixel_rect all{0, 0, width, height};
    if (!around || width <= 0 || height <= 0) return all;
    const pixel_rect &b = *around;
    // A margin of a quarter of the box's size each side (at least 8 pixels).
    int64_t w = std::max<int64_t>(kThumbMinCrop, b.width + 2 * std::max<int64_t>(8, b.width / 4));
    // A 100 x 20 box gives 150 x 64 here, and the proportion step raises the height to 94 (93.75
    // rounded up). That step never shrinks a side, so the margin survives it.
    int64_t h = std::max<int64_t>(kThumbMinCrop, b.height + 2 * std::max<int64_t>(8, b.height / 4));
    // The thumbnail's proportion, 16:10.
    if (w * kThumbHeight < h * kThumbWidth) w = (h * kThumbWidth + kThumbHeight - 1) / kThumbHeight;
    else h = (w * kThumbHeight + kThumbWidth - 1) / kThumbWidth;
    // Clamping to the canvas can break the 16:10 proportion; the scaler then fits whichever side
    // is tighter.
    w = std::min<int64_t>(w, width);
    h = std::min<int64_t>(h, height);
    int64_t x = b.x + b.width / 2 - w / 2, y = b.y + b.height / 2 - h / 2;
    // Since w is at most width, the upper bound is not negative. A crop that would pass an edge is
    // shifted inward at full size: a start of -51 becomes 0.
    x = std::max<int64_t>(0, std::min<int64_t>(x, width - w));
    y = std::max<int64_t>(0, std::min<int64_t>(y, height - h));
    return pixel_rect{x, y, w, h};
}

thumbnail_pixels thumbnail_scale(const unsigned char *rgba, int width, int height, const pixel_rect &crop,
                                 const uint8_t *marks, uint8_t red_mark) {
    // The loops below index rgba and marks without further checks, so a crop that leaves the
    // canvas is refused here.
    if (!rgba || width <= 0 || height <= 0 || crop.width <= 0 || crop.height <= 0 || crop.x < 0 || crop.y < 0 ||
        crop.x + crop.width > width || crop.y + crop.height > height)
        return {};
    // Enlarged at most 4 times: a tiny image stays a small file.
    const double scale = std::min({double(kThumbWidth) / double(crop.width), double(kThumbHeight) / double(crop.height), 4.0});
    // The lower bound keeps a thin crop visible: 1000 x 1 scales by 0.16, and its height would
    // otherwise round to 0.
    const int ow = int(std::clamp<double>(std::floor(double(crop.width) * scale + 0.5), 1, kThumbWidth));
    const int oh = int(std::clamp<double>(std::floor(double(crop.height) * scale + 0.5), 1, kThumbHeight));
    // The canvas columns and rows each thumbnail column and row covers.
    // Shrinking, the spans tile the crop; enlarging, each is the one pixel
    // nearest the thumbnail pixel's centre.
    auto spans = [](int64_t start, int64_t length, int n) {
        std::vector<std::pair<int64_t, int64_t>> at(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            if (length >= n) {
                // Each span ends where the next begins, and none is empty because length is at
                // least n: 5 columns over 2 give 0-2 and 2-5, ends excluded.
                at[size_t(i)] = {start + length * i / n, start + length * (i + 1) / n};
            } else {
                // Doubling keeps the half-pixel centre in integers: with 2 columns over 8, i = 3
                // gives 14 / 16 = 0 and i = 4 gives 18 / 16 = 1.
                const int64_t nearest = std::min(length - 1, (2 * int64_t(i) + 1) * length / (2 * int64_t(n)));
                at[size_t(i)] = {start + nearest, start + nearest + 1};
            }
        }
        return at;
    };
    const auto xs = spans(crop.x, crop.width, ow), ys = spans(crop.y, crop.height, oh);
    std::vector<unsigned char> out(size_t(ow) * size_t(oh) * 4);
    std::vector<uint8_t> red(size_t(ow) * size_t(oh), 0);
    for (int oy = 0; oy < oh; oy++) {
        for (int ox = 0; ox < ow; ox++) {
            uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
            bool is_red = false;
            for (int64_t y = ys[size_t(oy)].first; y < ys[size_t(oy)].second; y++) {
                const size_t row = size_t(y) * size_t(width);
                for (int64_t x = xs[size_t(ox)].first; x < xs[size_t(ox)].second; x++) {
                    const unsigned char *p = rgba + (row + size_t(x)) * 4;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    sum[3] += p[3];
                    n++;
                    if (marks && marks[row + size_t(x)] == red_mark) is_red = true;
                }
            }
            unsigned char *q = out.data() + (size_t(oy) * size_t(ow) + size_t(ox)) * 4;
            // Adding n / 2 rounds the mean to nearest; n is at least 1 because no span is empty.
            for (int c = 0; c < 4; c++) q[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
            red[size_t(oy) * size_t(ow) + size_t(ox)] = is_red;
        }
    }
    // The red pixels grown by one thumbnail pixel each way: a lone changed
    // pixel stays visible when the browser shrinks the thumbnail further.
    bool opaque = true;
    for (int oy = 0; oy < oh; oy++) {
        for (int ox = 0; ox < ow; ox++) {
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; dy++)
                for (int dx = -1; dx <= 1 && !near; dx++) {
                    const int x = ox + dx, y = oy + dy;
                    // Tests the separate red map, which this pass leaves unchanged, so the growth
                    // stops at one pixel instead of spreading along the row.
                    near = x >= 0 && y >= 0 && x < ow && y < oh && red[size_t(y) * size_t(ow) + size_t(x)];
                }
            unsigned char *q = out.data() + (size_t(oy) * size_t(ow) + size_t(ox)) * 4;
            if (near) {
                q[0] = 255;
                q[1] = q[2] = 0;
                q[3] = 255;
            }
            // Checked after painting, since red makes a transparent pixel opaque.
            opaque = opaque && q[3] == 255;
        }
    }
    thumbnail_pixels t;
    t.width = ow;
    t.height = oh;
    t.channels = opaque ? 3 : 4;
    if (opaque) {
        // Packs in place: j never runs ahead of i, so no byte is overwritten before it has been
        // read.
        for (size_t i = 0, j = 0; i < out.size(); i += 4, j += 3) {
            out[j] = out[i];
            out[j + 1] = out[i + 1];
            out[j + 2] = out[i + 2];
        }
        out.resize(size_t(ow) * size_t(oh) * 3);
    }
    t.data = std::move(out);
    return t;
}
