#include "batch/item.h"

#include <filesystem>
#include <system_error>

#include "ovimar.h"
#include "pair/changes.h"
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

item_rect to_item_rect(const pixel_rect &r) { return item_rect{r.x, r.y, r.width, r.height}; }

void record_changes(const change_map &c, batch_item *it) {
    if (c.bounding_box) it->bounding_box = to_item_rect(*c.bounding_box);
    for (const change_region &g : c.regions) it->regions.push_back({to_item_rect(g.box), g.pixels});
    it->regions_total = c.regions_total;
}

// Where the difference image of a failed item goes in the report.
std::string diff_place(const std::string &rel) { return "images/diff/" + rel + ".png"; }

bool make_diff_folder(const batch_settings &s, const std::string &rel, work_result *r) {
    fs::path to = fs::path(s.report_dir) / diff_place(rel);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        r->write_errors.push_back("cannot create the folder '" + to.parent_path().string() + "': " + ec.message());
        return false;
    }
    return true;
}

// Writes the difference image into the report; true when it was written.
bool write_diff(const batch_settings &s, const std::string &a, const std::string &b, const std::string &rel,
                work_result *r) {
    if (!make_diff_folder(s, rel, r)) return false;
    fs::path to = fs::path(s.report_dir) / diff_place(rel);
    if (!ovimar_diff(a.c_str(), b.c_str(), to.c_str())) {
        r->write_errors.push_back(ovimar_last_error());
        return false;
    }
    r->item.diff_image = diff_place(rel);
    return true;
}

// Moves a difference image written to a temporary file into the report
// (a copy when the two lie on different file systems).
bool place_diff(const batch_settings &s, const std::string &temp, const std::string &rel, work_result *r) {
    if (!make_diff_folder(s, rel, r)) return false;
    fs::path to = fs::path(s.report_dir) / diff_place(rel);
    std::error_code ec;
    fs::rename(temp, to, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(temp, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        r->write_errors.push_back("cannot write '" + to.string() + "': " + ec.message());
        return false;
    }
    r->item.diff_image = diff_place(rel);
    return true;
}

}  // namespace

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
    similarity_need need;
    need.exact = s.exact_similarity;
    need.gate_limit = s.gates.min_similarity;
    if (!check_max_pixels(a, s.max_pixels, &error) || !check_max_pixels(b, s.max_pixels, &error) ||
        !measure_pair(expected, actual, need, s.perceptual, &m, &error)) {
        it.status = "error";
        it.error = error;
        return r;
    }
    // The masks (clipped to the canvas, the expected image's size).
    std::vector<pixel_rect> masks;
    if (!s.masks.rules.empty() && hs_expected.known)
        masks = clip_to_canvas(masks_for(s.masks, e.path), hs_expected.width, hs_expected.height);
    for (const pixel_rect &mr : masks) it.masks.push_back(to_item_rect(mr));

    // A differing pair with masks is judged on the pixels outside them,
    // counted from its difference image, written to a temporary file until
    // the item's outcome is known.
    std::optional<change_map> changes;
    std::string temp;
    struct temp_guard {
        std::string *path;
        ~temp_guard() {
            if (!path->empty()) remove_temp_file(*path);
        }
    } guard{&temp};
    if (!masks.empty()) {
        if (m.different_pixels == 0) {
            m.different_pixels_outside_masks = 0;
            changes = change_map{};
        } else {
            change_map c;
            if (!make_temp_file("ovimar-regions", ".png", &temp, &error) ||
                !(ovimar_diff(expected.c_str(), actual.c_str(), temp.c_str()) || (error = ovimar_last_error(), false)) ||
                !read_changes(temp, masks, &c, &error)) {
                it.status = "error";
                it.error = error;
                return r;
            }
            m.different_pixels_outside_masks = c.differing;
            changes = std::move(c);
        }
    }

    it.similarity = m.similarity;
    it.similarity_exact = m.similarity_exact;
    it.different_pixels = m.different_pixels;
    it.total_pixels = m.total_pixels;
    it.perceptual = m.perceptual;
    it.different_pixels_outside_masks = m.different_pixels_outside_masks;
    it.failures = check_gates(s.gates, m, sizes_differ(a, b));
    it.status = it.failures.empty() ? "passed" : "failed";
    if (!it.failures.empty()) {
        copy_into_report(s, expected, "expected", e.path, &it.expected_image, &r);
        copy_into_report(s, actual, "actual", e.path, &it.actual_image, &r);
        bool written = !temp.empty() ? place_diff(s, temp, e.path, &r) : write_diff(s, expected, actual, e.path, &r);
        if (!changes) {
            if (m.different_pixels == 0) {
                changes = change_map{};
            } else if (written) {
                change_map c;
                if (read_changes((fs::path(s.report_dir) / diff_place(e.path)).string(), masks, &c, &error))
                    changes = std::move(c);
                else
                    r.write_errors.push_back(error);
            }
        }
    }
    // Regions are recorded for a failed pair and for a differing pair with masks.
    if (changes && (!it.failures.empty() || (!masks.empty() && m.different_pixels > 0))) record_changes(*changes, &it);
    return r;
}
