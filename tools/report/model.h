// The batch report's record: plain data of one batch run, from which the
// format writers (json.h, junit.h, html.h) write report.json, junit.xml and
// index.html, and into which report.json is read back for merging shard
// reports.
//
// Paths are kept as raw bytes from the file system. Every writer passes them
// through escape_path (paths.h), so a name that is not valid UTF-8 still
// gives valid JSON, XML and HTML, and the record says it was escaped so the
// raw name can be recovered (unescape_path).
#ifndef OVIMAR_TOOLS_REPORT_MODEL_H
#define OVIMAR_TOOLS_REPORT_MODEL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct gate_failure {
    std::string gate;   // "max-diff-pixels", "max-diff-ratio", "min-similarity", "min-perceptual",
                        // "fail-on-size-change", "fail-on-new", "fail-on-missing"
    double limit;       // the gate's value (1 for the boolean gates)
    double value;       // what was measured (1 for the boolean gates)
};

struct image_size {
    int width;
    int height;
};

// A rectangle of an image: a mask, a bounding box, or a region's box.
struct item_rect {
    int64_t x = 0, y = 0, width = 0, height = 0;
};

// One 8-connected region of differing pixels: its box and pixel count.
struct item_region {
    item_rect box;
    uint64_t pixels = 0;
};

struct batch_item {
    std::string path;                       // relative path, '/' separators, raw bytes
    std::string status;                     // "passed" | "failed" | "new" | "missing" | "error"
    std::optional<float> similarity;
    std::optional<uint64_t> different_pixels, total_pixels;
    std::optional<float> perceptual;
    std::optional<image_size> expected_size, actual_size;
    std::vector<gate_failure> failures;
    std::optional<std::string> expected_image, actual_image, diff_image;  // relative to the report dir, raw bytes
    std::optional<std::string> error;
    // false when the exact similarity call was not made: similarity is then
    // the two-decimal figure of the library's statistics text.
    bool similarity_exact = true;
    // The masks applied (clipped to the canvas; empty when none apply) and
    // the differing pixels outside them, which the pixel gates count.
    std::vector<item_rect> masks;
    std::optional<uint64_t> different_pixels_outside_masks;
    // Where the differing pixels outside the masks are, for a failed pair
    // or a differing pair with masks (regions_total set then): their
    // bounding box (none when no pixel differs), the largest regions (at
    // most 50) and how many regions there are in all.
    std::optional<item_rect> bounding_box;
    std::vector<item_region> regions;
    std::optional<uint64_t> regions_total;
};

struct batch_gates {
    std::optional<uint64_t> max_diff_pixels;
    std::optional<double> max_diff_ratio, min_similarity, min_perceptual;
    bool fail_on_size_change = false, fail_on_new = false, fail_on_missing = false;
};

// The run's options besides the gates that decide its outcome, so that
// shards of one run can be checked to agree.
struct batch_run_options {
    bool allow_size_change = false, allow_missing = false, allow_new = false, allow_empty = false;
    bool exact_similarity = false;
    std::optional<std::string> masks;  // the masks file's JSON, written compactly; none without --masks
};

struct batch_report {
    std::string expected_dir, actual_dir;   // as given on the command line
    int shard_index = 1, shard_count = 1;
    batch_gates gates;
    batch_run_options options;
    std::vector<batch_item> items;          // any order; the writers sort by path (byte order)
    std::string ovimar_version;             // empty: this build's version (read_report fills it in)
};

// Whether the report passes (exit status 0 rather than 1): no item is
// "failed" or "error" and no item has a gate failure (a new item under
// fail-on-new, a missing one under fail-on-missing).
bool report_ok(const batch_report &report);

// The items in the order every writer lists them: by path, in byte order.
std::vector<const batch_item *> sorted_items(const batch_report &report);

// The items by status; an unknown status counts as an error, never as a pass.
struct report_totals {
    uint64_t items = 0, passed = 0, failed = 0, fresh = 0, missing = 0, error = 0;
};
report_totals count_items(const batch_report &report);

// Differing pixels / total pixels, when both are known and the total is not 0.
std::optional<double> diff_ratio(const batch_item &item);

// The ovimar version that made the report: its own, or this build's.
std::string report_version(const batch_report &report);

#endif
