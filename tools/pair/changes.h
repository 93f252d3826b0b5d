// Where a pair differs, read from the library's own PNG difference image:
// the library paints every differing pixel pure red (255, 0, 0) and every
// other pixel grey (red = green = blue), so the red pixels of the decoded
// image are exactly the differing pixels under the library's rule, and no
// pixel rule is written twice.
#ifndef OVIMAR_TOOLS_PAIR_CHANGES_H
#define OVIMAR_TOOLS_PAIR_CHANGES_H

#include <string>
#include <vector>

#include "pair/regions.h"

// Decodes the PNG difference image at png_path and labels its red pixels
// outside the masks (clipped to the image). false with a message when the
// image cannot be decoded.
// With overlay, the same pass also encodes the overlay PNG into it: the
// differing pixels (masked or not) opaque red, every other pixel
// transparent, at the difference image's size; left empty when there is no
// differing pixel or the image is too large to encode.
bool read_changes(const std::string &png_path, const std::vector<pixel_rect> &masks, change_map *out,
                  std::string *error, std::string *overlay = nullptr);

// Whether a difference image path names a PNG by its extension (.png in any
// case), which read_changes can read back.
bool is_png_path(const std::string &path);

// Checks a difference image path before the library is called: an
// extension the library writes (.png, .jpg, .jpeg, .bmp, any case) and a
// folder that exists. false with a message otherwise.
bool check_diff_path(const std::string &path, std::string *error);

#endif
