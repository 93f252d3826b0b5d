#include "batch/item.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "ovimar.h"
#include "pair/gates.h"
#include "pair/image_header.h"
#include "pair/inputs.h"
#include "pair/measure.h"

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
    std::string place = "images/" + side + "/" + rel;
    fs::path to = fs::path(s.report_dir) / place;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        r->write_errors.push_back("cannot copy '" + from + "' to '" + to.string() + "': " + ec.message());
        return;
    }
    *recorded = place;
}

void write_diff(const batch_settings &s, const std::string &a, const std::string &b, const std::string &rel,
                work_result *r) {
    std::string place = "images/diff/" + rel + ".png";
    fs::path to = fs::path(s.report_dir) / place;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        r->write_errors.push_back("cannot create the folder '" + to.parent_path().string() + "': " + ec.message());
        return;
    }
    if (!ovimar_diff(a.c_str(), b.c_str(), to.c_str())) {
        r->write_errors.push_back(ovimar_last_error());
        return;
    }
    r->item.diff_image = place;
}

}  // namespace

namespace {

work_result compare_item_untimed(const batch_settings &s, const tree_entry &e) {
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

}  // namespace

work_result compare_item(const batch_settings &s, const tree_entry &e) {
    auto start = std::chrono::steady_clock::now();
    work_result r = compare_item_untimed(s, e);
    r.item.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}
