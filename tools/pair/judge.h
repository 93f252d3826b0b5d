// One pair judged through the library's engine: both files read and decoded
// once, measured under the pixel rule the run chose, and, on demand, where
// they differ, the difference image and the overlay, all from those pixels.
#ifndef OVIMAR_TOOLS_PAIR_JUDGE_H
#define OVIMAR_TOOLS_PAIR_JUDGE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pair/measure.h"
#include "pair/regions.h"
#include "pair/thumbnail.h"

// Which pixels count, and on what canvas.
struct pair_rule {
    // --threshold: the colour tolerance (YIQ distance); none: the library's
    // match rule (a channel differs by 3 or more).
    std::optional<double> threshold;
    bool ignore_antialiasing = true;  // with a threshold: --antialiasing ignore
    // --allow-size-change=pad: a canvas of the larger width and height, the
    // padding counted as differing; else the library's resize.
    bool pad = false;
};

class pair_judgement {
public:
    pair_judgement();
    ~pair_judgement();
    pair_judgement(const pair_judgement &) = delete;
    pair_judgement &operator=(const pair_judgement &) = delete;

    // Loads a and b and measures them: the library's figures, the
    // perceptual similarity when asked for, and the pixels the gates count
    // (counted_pixels, outside the masks, which are clipped to the canvas).
    // false with the library's message.
    bool measure(const std::string &a, const std::string &b, const pair_rule &rule, const similarity_need &need,
                 bool perceptual, const std::vector<pixel_rect> &masks, pair_measure *out, std::string *error);

    const std::vector<pixel_rect> &masks() const;

    // The counted pixels outside the masks as regions (computed once).
    const change_map &changes();

    // Writes the difference image to path (rendered once; the first image's
    // pixels are gone afterwards). false with the library's message, and
    // *saved_errno the system's error of the write that failed, if any.
    bool write_diff(const std::string &path, std::string *error, int *saved_errno);

    // Keeps a copy of the first image's canvas pixels when the difference
    // image is rendered, for write_composite; call it before write_diff.
    void keep_first_image();

    // Writes the composite image: the first image, the difference image and
    // the second image on the canvas, side by side (or stacked when
    // vertical), in the format of the path's extension. Renders the
    // difference image if write_diff has not. false as write_diff.
    bool write_composite(const std::string &path, bool vertical, std::string *error, int *saved_errno);

    // The counted pixels (masked or not) opaque red on a transparent canvas,
    // as a PNG; empty when none counts or the canvas is too large to encode.
    std::string overlay_png();

    // The report list's thumbnail of the difference image written by
    // write_diff: a crop around the box (the whole canvas without one),
    // the counted pixels red. Empty before write_diff, or when it cannot
    // be made.
    std::string thumbnail(const std::optional<pixel_rect> &around);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// A thumbnail of thumbnail_scale as a PNG; empty when it has no pixels or
// cannot be encoded.
std::string thumbnail_png(const thumbnail_pixels &t);

#endif
