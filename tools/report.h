// The batch report: report.json, junit.xml and index.html written from one
// record of a batch run, and read back for merging shard reports.
//
// Paths are kept as raw bytes from the file system. Every writer passes them
// through escape_path, so a name that is not valid UTF-8 still gives valid
// JSON, XML and HTML, and the record says it was escaped so the raw name can
// be recovered (unescape_path).
#ifndef OVIMAR_TOOLS_REPORT_H
#define OVIMAR_TOOLS_REPORT_H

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
};

struct batch_gates {
    std::optional<uint64_t> max_diff_pixels;
    std::optional<double> max_diff_ratio, min_similarity, min_perceptual;
    bool fail_on_size_change = false, fail_on_new = false, fail_on_missing = false;
};

struct batch_report {
    std::string expected_dir, actual_dir;   // as given on the command line
    int shard_index = 1, shard_count = 1;
    batch_gates gates;
    std::vector<batch_item> items;          // any order; the writers sort by path (byte order)
    std::string ovimar_version;             // empty: this build's version (read_report fills it in)
};

// Percent-escaping of a raw file name. Each byte that is not part of valid
// UTF-8 is written %XX (upper-case hex), and so is each byte of a character
// that XML 1.0 cannot hold (the control characters U+0001 to U+001F, U+FFFE
// and U+FFFF), so that junit.xml stays well-formed. When anything was
// escaped, '%' itself is written %25 too, so the name can be recovered.
// Returns the text and sets *escaped (when not null) to whether anything was.
std::string escape_path(const std::string &raw, bool *escaped);

// The inverse of escape_path for a text it escaped (%XX back to bytes).
// false when the text holds a '%' not followed by two hex digits.
bool unescape_path(const std::string &text, std::string *raw);

// Writes report.json, junit.xml and index.html into dir (created if needed;
// image copies and diff images are the caller's job and are written before).
// Removes the previous report first, writes each file under a temporary name
// in dir and renames it into place, report.json last. Returns false with a
// message in *error when anything could not be written.
bool write_report(const std::string &dir, const batch_report &report, std::string *error);

// Removes the previous run's report.json, junit.xml and index.html from dir
// (report.json first), so that a run that is interrupted leaves nothing that
// reads as its own result. Called at the very start of a batch run. false
// with a message in *error when one of them exists and cannot be removed.
bool remove_previous_report(const std::string &dir, std::string *error);

// Reads dir/report.json as written by write_report (for merge-reports). The
// paths come back as raw bytes. false with a message in *error on failure.
bool read_report(const std::string &dir, batch_report *report, std::string *error);

// Whether the report passes (exit status 0 rather than 1): no item is
// "failed" or "error" and no item has a gate failure (a new item under
// fail-on-new, a missing one under fail-on-missing).
bool report_ok(const batch_report &report);

// The texts of the three files, as write_report writes them.
std::string report_json_text(const batch_report &report);
std::string report_junit_text(const batch_report &report);
// false with a message when the page template lacks its placeholder.
bool report_html_text(const std::string &json_text, std::string *html, std::string *error);

// ovimar merge-reports OUT_DIR REPORT_DIR...: args are OUT_DIR and the
// report folders. Checks that the reports are all the shards of one run,
// copies their images into OUT_DIR and writes the merged report as shard
// 1/1. Returns what the single run's exit status would have been: 0 when it
// passes, 1 when an item fails, 2 on an error (with a message on stderr).
int merge_reports_main(const std::vector<std::string> &args);

#endif
