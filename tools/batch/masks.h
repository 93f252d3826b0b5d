// The masks file of a batch (--masks FILE): rectangles to leave out of the
// comparison, chosen per item by globs over the tree-relative paths.
//
//   {"version": 1, "masks": [{"glob": "pages/**/*.png",
//                             "rects": [{"x": 0, "y": 0, "width": 10, "height": 10}]}]}
#ifndef OVIMAR_TOOLS_BATCH_MASKS_H
#define OVIMAR_TOOLS_BATCH_MASKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pair/regions.h"

struct mask_rule {
    std::string glob;
    std::vector<pixel_rect> rects;
};

struct mask_file {
    std::vector<mask_rule> rules;
    std::string content;  // the file's JSON, written compactly (for the report's options)
};

// Whether a tree-relative path matches a glob: '*' matches any run of
// characters other than '/', '**' any run including '/' (and "**/" also
// matches no folder at all, so "a/**/b" matches "a/b"), '?' one character
// other than '/'; everything else matches itself.
bool glob_match(const std::string &glob, const std::string &path);

// The largest masks file read, and the longest glob in it.
constexpr uint64_t kMaxMaskFileBytes = uint64_t(16) << 20;
constexpr size_t kMaxGlobBytes = 4096;

// Reads and checks a masks file (a regular file of at most
// kMaxMaskFileBytes; globs of at most kMaxGlobBytes). false with a message that names the file
// and the entry on bad JSON, an unknown key, a missing or mistyped field,
// or a width or height below 1.
bool read_mask_file(const std::string &path, mask_file *out, std::string *error);

// The rectangles of every rule whose glob matches path, in the file's order.
std::vector<pixel_rect> masks_for(const mask_file &masks, const std::string &path);

#endif
