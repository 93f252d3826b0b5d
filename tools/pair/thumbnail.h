// The small pictures of the report's list: a crop of a difference image
// around its largest change, or a whole image, scaled to fit 160 x 100.
// Made from pixels already decoded for the comparison; pair_judgement
// encodes them (thumbnail_png in judge.h).
#ifndef OVIMAR_TOOLS_PAIR_THUMBNAIL_H
#define OVIMAR_TOOLS_PAIR_THUMBNAIL_H

#include <cstdint>
#include <optional>
#include <vector>

#include "report/model.h"

constexpr int kThumbWidth = 160, kThumbHeight = 100;
// The least part of the canvas a crop shows, so that a change of one pixel
// is seen with what lies around it.
constexpr int kThumbMinCrop = 64;

// The part of a width x height canvas a thumbnail shows: around the box
// with a margin, at least kThumbMinCrop square and widened to the
// thumbnail's proportion where the canvas allows, the box centred unless
// that passes an edge. The whole canvas without a box.
pixel_rect thumbnail_crop(int width, int height, const std::optional<pixel_rect> &around);

// The crop of width x height RGBA pixels (rows packed) scaled to fit
// kThumbWidth x kThumbHeight (enlarged at most 4 times): each thumbnail
// pixel the mean of the pixels it covers (the nearest pixel when
// enlarging), opaque red where marks (one byte per canvas pixel, may be
// null) holds red_mark among them or beside them, so that a change smaller
// than a thumbnail pixel still shows. Opaque images are written as RGB.
// Empty (width 0) when the crop is not on the canvas.
struct thumbnail_pixels {
    int width = 0, height = 0;
    int channels = 0;  // 3 (RGB) or 4 (RGBA), rows packed
    std::vector<unsigned char> data;
};
thumbnail_pixels thumbnail_scale(const unsigned char *rgba, int width, int height, const pixel_rect &crop,
                                 const uint8_t *marks, uint8_t red_mark);

#endif
