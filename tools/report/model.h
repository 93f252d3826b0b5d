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

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// A rectangle of pixels on the comparison canvas: left column, top row,
// width and height. Masks are given in this form; a bounding box is one.
struct pixel_rect {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const pixel_rect &o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// A connected region of differing pixels: its bounding rectangle and how
// many differing pixels it holds.
struct diff_region {
    int64_t x = 0, y = 0, width = 0, height = 0;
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
    std::optional<std::string> actual_image_sha256;  // of the report's copy of the actual image, lower-case hex
    // The baseline was made to match: the actual image written over it, or
    // (a missing item) the baseline removed, by --update or approve. The
    // status stays what was measured; an accepted item passes.
    bool accepted = false;
    std::optional<double> time;             // seconds the item took, when measured
    std::optional<pixel_rect> bounding_box; // of the differing pixels outside masks
    std::vector<diff_region> regions;       // the largest regions first
    std::optional<uint64_t> regions_total;  // how many regions there are in all
    std::vector<pixel_rect> masks;          // the masks applied to this item, clipped to the canvas
    // false when the exact similarity call was not made: similarity is then
    // the two-decimal figure of the library's statistics text.
    bool similarity_exact = true;
    // The differing pixels outside the masks, which the pixel gates count;
    // set only when masks apply.
    std::optional<uint64_t> different_pixels_outside_masks;
    // The differing pixels painted red on a transparent canvas, for the
    // page to lay over the actual image (a failed pair that differs).
    std::optional<std::string> overlay_image;
    // The pixels the pixel gates counted under the run's rule (outside the
    // masks), and those left out as anti-aliasing (only under a threshold
    // with anti-aliasing ignored). None in a report made before they were
    // recorded, and for items that were not compared.
    std::optional<uint64_t> counted_pixels, antialiased_pixels;
    // The list's small picture (at most 160 x 100): for a failed pair the
    // difference image around its largest region, for a new or missing
    // item its one image.
    std::optional<std::string> thumb_image;
};

// Every report image an item can name, for the walks that copy, check or
// keep them all.
inline std::array<const std::optional<std::string> *, 5> item_images(const batch_item &item) {
    return {&item.expected_image, &item.actual_image, &item.diff_image, &item.overlay_image, &item.thumb_image};
}

struct batch_gates {
    std::optional<uint64_t> max_diff_pixels;
    std::optional<double> max_diff_ratio, min_similarity, min_perceptual;
    bool fail_on_size_change = false, fail_on_new = false, fail_on_missing = false;
};

// Settings besides the gates that change what a run records, so all shards
// of one run must share them (report.json's "options").
struct batch_settings_record {
    bool perceptual = false;                // perceptual similarity measured for every pair
    std::optional<uint64_t> max_pixels;     // inputs with more pixels are error items
    bool allow_size_change = false, allow_missing = false, allow_new = false, allow_empty = false;
    bool exact_similarity = false;
    std::optional<double> threshold;        // --threshold; none: the library's match rule
    bool ignore_antialiasing = false;       // under a threshold: --antialiasing ignore
    bool pad = false;                       // --allow-size-change=pad
    std::optional<std::string> masks;  // the masks file's JSON, written compactly; none without --masks
};

struct batch_report {
    std::string expected_dir, actual_dir;   // as given on the command line
    int shard_index = 1, shard_count = 1;
    batch_gates gates;
    std::string update_scope;               // "all", "new", or empty without --update
    bool update_delete = false;
    batch_settings_record options;
    // The "gates" and "options" objects of a report read back, one entry per
    // key ("gates.max_diff_pixels", "options.perceptual") with its JSON text,
    // so that merge-reports compares every setting a shard recorded, those
    // this build knows and those it does not. Empty for a report made here.
    std::vector<std::pair<std::string, std::string>> recorded_settings;
    // Where junit.xml's attachment lines say the report folder is: the folder
    // as given on the command line, or that folder relative to
    // --junit-attachment-base (see junit_attachment_dir). Not in report.json.
    std::string junit_attachment_dir;
    std::vector<batch_item> items;          // any order; the writers sort by path (byte order)
    std::string ovimar_version;             // empty: this build's version (read_report fills it in)
    int format_version = 0;                 // report.json's format version as read; 0: made here
};

// Whether an item counts against the run: an error item, or a failed item or
// one with a gate failure (a new item under fail-on-new, a missing one under
// fail-on-missing) that was not accepted. An accepted item passes.
bool item_is_error(const batch_item &item);
bool item_is_failure(const batch_item &item);  // not an error, failing and not accepted
// Neither: the item passes.
bool item_ok(const batch_item &item);

// Whether the report passes (exit status 0 rather than 1): no item is an
// error or a failure.
bool report_ok(const batch_report &report);

// The items in the order every writer lists them: by path, in byte order.
std::vector<const batch_item *> sorted_items(const batch_report &report);

// The items by status; an unknown status counts as an error, never as a pass.
// Accepted items are counted apart, not under their measured status, so the
// counts add up to the items.
struct report_totals {
    uint64_t items = 0, passed = 0, failed = 0, fresh = 0, missing = 0, error = 0, accepted = 0;
};
report_totals count_items(const batch_report &report);

// Differing pixels / total pixels, when both are known and the total is not 0.
std::optional<double> diff_ratio(const batch_item &item);

// The ovimar version that made the report: its own, or this build's.
std::string report_version(const batch_report &report);

#endif
