#include "batch/merge.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "report/folder.h"
#include "report/json.h"
#include "report/model.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

int usage_error(const std::string &message) {
    std::fprintf(stderr, "ovimar merge-reports: %s\n", message.c_str());
    return 2;
}

std::string shown(const std::string &path) { return "'" + escape_path(path, nullptr) + "'"; }

bool same_gates(const batch_gates &a, const batch_gates &b) {
    return a.max_diff_pixels == b.max_diff_pixels && a.max_diff_ratio == b.max_diff_ratio &&
           a.min_similarity == b.min_similarity && a.min_perceptual == b.min_perceptual &&
           a.fail_on_size_change == b.fail_on_size_change && a.fail_on_new == b.fail_on_new &&
           a.fail_on_missing == b.fail_on_missing;
}

// An image path from a report: relative, inside the report folder.
bool contained(const std::string &rel) {
    if (rel.empty()) return false;
    fs::path p(rel);
    if (p.is_absolute()) return false;
    for (const auto &part : p)
        if (part == "..") return false;
    return true;
}

// Whether path is folder or lies in it (both canonical).
bool inside(const fs::path &path, const fs::path &folder) {
    auto p = path.begin(), f = folder.begin();
    for (; f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

bool copy_image(const std::string &from_dir, const std::string &to_dir, const std::string &rel,
                std::string *error) {
    if (!contained(rel)) {
        *error = "the image path " + shown(rel) + " in " + shown(from_dir) + " leaves the report folder";
        return false;
    }
    fs::path from = fs::path(from_dir) / rel, to = fs::path(to_dir) / rel;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + shown(from.string()) + " to " + shown(to.string()) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

int merge_reports_main(const std::vector<std::string> &args) {
    if (args.size() < 2) return usage_error("needs an output folder and at least one report folder");
    const std::string &out_dir = args[0];
    std::vector<std::string> dirs(args.begin() + 1, args.end());

    std::vector<batch_report> shards(dirs.size());
    for (size_t i = 0; i < dirs.size(); i++) {
        std::string error;
        if (!read_report(dirs[i], &shards[i], &error)) return usage_error(error);
        std::error_code ec;
        if (fs::exists(out_dir, ec) && fs::equivalent(out_dir, dirs[i], ec))
            return usage_error("the output folder " + shown(out_dir) + " is one of the reports to merge");
    }

    // All shards of one run: the same folders, gates and version, and each
    // index from 1 to the count exactly once.
    const batch_report &first = shards[0];
    std::set<int> seen;
    for (size_t i = 0; i < shards.size(); i++) {
        const batch_report &r = shards[i];
        std::string which = shown(dirs[i]);
        if (r.expected_dir != first.expected_dir || r.actual_dir != first.actual_dir)
            return usage_error(which + " compares other folders than " + shown(dirs[0]));
        if (!same_gates(r.gates, first.gates))
            return usage_error(which + " was made with other gates than " + shown(dirs[0]));
        if (r.ovimar_version != first.ovimar_version)
            return usage_error(which + " was made by ovimar " + r.ovimar_version + ", " + shown(dirs[0]) +
                               " by ovimar " + first.ovimar_version);
        if (r.shard_count != first.shard_count)
            return usage_error(which + " is a shard of " + std::to_string(r.shard_count) + ", " +
                               shown(dirs[0]) + " of " + std::to_string(first.shard_count));
        if (!seen.insert(r.shard_index).second)
            return usage_error("shard " + std::to_string(r.shard_index) + "/" + std::to_string(r.shard_count) +
                               " is given twice");
    }
    for (int index = 1; index <= first.shard_count; index++)
        if (!seen.count(index))
            return usage_error("shard " + std::to_string(index) + "/" + std::to_string(first.shard_count) +
                               " is missing");

    batch_report merged;
    merged.expected_dir = first.expected_dir;
    merged.actual_dir = first.actual_dir;
    merged.gates = first.gates;
    merged.options = first.options;
    merged.ovimar_version = first.ovimar_version;
    std::set<std::string> paths;
    for (const auto &r : shards)
        for (const auto &item : r.items) {
            if (!paths.insert(item.path).second)
                return usage_error("the item " + shown(item.path) + " is in more than one report");
            merged.items.push_back(item);
        }

    // As a batch run does: nothing of an earlier report in OUT_DIR may look
    // like part of this one, so its images go too (never an input's).
    std::error_code ec;
    fs::path old_images = fs::weakly_canonical(fs::path(out_dir) / "images", ec);
    if (ec) return usage_error("cannot resolve the output folder " + shown(out_dir) + ": " + ec.message());
    for (const auto &dir : dirs) {
        fs::path input = fs::weakly_canonical(dir, ec);
        if (ec) return usage_error("cannot resolve " + shown(dir) + ": " + ec.message());
        if (inside(input, old_images))
            return usage_error("the report " + shown(dir) + " lies in the output folder's images");
    }
    bool had_report = fs::exists(fs::path(out_dir) / "report.json", ec) ||
                      fs::exists(fs::path(out_dir) / "index.html", ec);
    std::string error;
    if (!remove_previous_report(out_dir, &error)) return usage_error(error);
    if (had_report) {
        fs::remove_all(fs::path(out_dir) / "images", ec);
        if (ec) return usage_error("cannot remove the previous report's images: " + ec.message());
    }
    for (size_t i = 0; i < shards.size(); i++)
        for (const auto &item : shards[i].items)
            for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image})
                if (*image && !copy_image(dirs[i], out_dir, **image, &error)) return usage_error(error);
    if (!write_report(out_dir, merged, &error)) return usage_error(error);
    return report_ok(merged) ? 0 : 1;
}
