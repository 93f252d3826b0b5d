#include "batch/item.h"

#include <filesystem>
#include <system_error>

#include "ovimar.h"
#include "pair/gates.h"
#include "pair/image_header.h"
#include "pair/inputs.h"
#include "pair/measure.h"
#include "report/folder.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::optional<image_size> size_of(const header_size &h) {
    if (!h.known) return std::nullopt;
    return image_size{int(h.width), int(h.height)};
}

// Copies a tree's file into the report folder under images/SIDE/PATH and
// records its place relative to the report folder.
void copy_into_report(const batch_settings &s, const std::string &from, const std::string &side,
                      const std::string &rel, std::optional<std::string> *recorded, work_result *r) {
    std::string place = report_image_path(side, rel), error;
    if (!write_report_file(
            s.report_dir, place, [&](int fd, std::string *e) { return copy_file_into(fd, from, e); }, &error, false)) {
        r->write_errors.push_back(error);
        return;
    }
    *recorded = place;
}

// The library writes the difference image into the open temporary file
// through /proc/self/fd, so that it is created as every report file is
// (no link followed, renamed into place) and the library leaves no
// temporary file of its own behind when the worker is killed.
void write_diff(const batch_settings &s, const std::string &a, const std::string &b, const std::string &rel,
                work_result *r) {
    std::string place = report_image_path("diff", rel), error;
    bool ok = write_report_file(
        s.report_dir, place,
        [&](int fd, std::string *e) {
            std::string target = "/proc/self/fd/" + std::to_string(fd);
            if (ovimar_diff(a.c_str(), b.c_str(), target.c_str())) return true;
            *e = ovimar_last_error();
            size_t at = e->find(target);  // the library names what it was given
            if (at != std::string::npos) e->replace(at, target.size(), (fs::path(s.report_dir) / place).string());
            return false;
        },
        &error, false);
    if (!ok) {
        r->write_errors.push_back(error);
        return;
    }
    r->item.diff_image = place;
}

}  // namespace

std::string report_image_path(const std::string &side, const std::string &rel) {
    return "images/" + side + "/" + rel + (side == "diff" ? ".png" : "");
}

std::vector<std::string> planned_report_files(const tree_entry &e) {
    if (!e.walk_error.empty()) return {};
    std::vector<std::string> files;
    if (e.in_expected) files.push_back(report_image_path("expected", e.path));
    if (e.in_actual) files.push_back(report_image_path("actual", e.path));
    if (e.in_expected && e.in_actual) files.push_back(report_image_path("diff", e.path));
    return files;
}

work_result compare_item(const batch_settings &s, const tree_entry &e) {
    work_result r;
    batch_item &it = r.item;
    if (!e.walk_error.empty()) {
        it.status = "error";
        it.error = e.walk_error;
        return r;
    }
    const std::string expected = tree_path(s.expected_dir, e.path), actual = tree_path(s.actual_dir, e.path);
    header_size hs_expected, hs_actual;
    if (e.in_expected) hs_expected = read_header_size(expected);
    if (e.in_actual) hs_actual = read_header_size(actual);
    it.expected_size = size_of(hs_expected);
    it.actual_size = size_of(hs_actual);

    if (!e.in_actual || !e.in_expected) {
        const bool missing = !e.in_actual;
        it.status = missing ? "missing" : "new";
        if (missing && s.gates.fail_on_missing) it.failures.push_back({"fail-on-missing", 1, 1});
        if (!missing && s.gates.fail_on_new) it.failures.push_back({"fail-on-new", 1, 1});
        if (missing) copy_into_report(s, expected, "expected", e.path, &it.expected_image, &r);
        else copy_into_report(s, actual, "actual", e.path, &it.actual_image, &r);
        return r;
    }

    std::string error;
    input_file a, b;
    a.shown = a.path = expected;
    a.size = hs_expected;
    b.shown = b.path = actual;
    b.size = hs_actual;
    pair_measure m;
    if (!check_max_pixels(a, s.max_pixels, &error) || !check_max_pixels(b, s.max_pixels, &error) ||
        !measure_pair(expected, actual, true, s.perceptual, &m, &error)) {
        it.status = "error";
        it.error = error;
        return r;
    }
    it.similarity = m.similarity;
    it.different_pixels = m.different_pixels;
    it.total_pixels = m.total_pixels;
    it.perceptual = m.perceptual;
    it.failures = check_gates(s.gates, m, sizes_differ(a, b));
    it.status = it.failures.empty() ? "passed" : "failed";
    if (!it.failures.empty()) {
        copy_into_report(s, expected, "expected", e.path, &it.expected_image, &r);
        copy_into_report(s, actual, "actual", e.path, &it.actual_image, &r);
        write_diff(s, expected, actual, e.path, &r);
    }
    return r;
}
