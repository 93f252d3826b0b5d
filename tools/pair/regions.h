// Where two images differ: the differing pixels of a pair, as a bitmap,
// gathered into their bounding box and their 8-connected regions, with
// rectangles (masks) whose pixels are left out.
#ifndef OVIMAR_TOOLS_PAIR_REGIONS_H
#define OVIMAR_TOOLS_PAIR_REGIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/model.h"  // pixel_rect

// One 8-connected region of differing pixels: its bounding box and how many
// differing pixels it holds.
struct change_region {
    pixel_rect box;
    uint64_t pixels = 0;
};

// How many regions are listed at most (the rest are only counted).
constexpr size_t kMaxListedRegions = 50;

struct change_map {
    uint64_t differing = 0;                  // differing pixels outside the masks
    std::optional<pixel_rect> bounding_box;  // of those pixels; none when there are none
    std::vector<change_region> regions;      // largest first (pixels, then y, then x), at most the limit
    uint64_t regions_total = 0;              // all regions, listed or not
};

// The rectangles clipped to a canvas of width x height; those that fall
// wholly outside it are dropped. The order is kept.
std::vector<pixel_rect> clip_to_canvas(const std::vector<pixel_rect> &rects, int64_t width, int64_t height);

// Labels the marked pixels of a width x height bitmap (row by row, one byte
// per pixel, nonzero = differing). Two marked pixels belong to one region
// when they touch by an edge or a corner. Scanline labelling: runs of
// marked pixels joined to the overlapping runs of the row above through a
// union-find over the runs, so the cost is one pass over the bitmap plus a
// near-constant amount per run.
change_map label_changes(const uint8_t *marks, int64_t width, int64_t height,
                         size_t max_listed = kMaxListedRegions);

// Clears the bitmap's pixels under the rectangles (already clipped).
void clear_masked(uint8_t *marks, int64_t width, int64_t height, const std::vector<pixel_rect> &masks);

#endif
