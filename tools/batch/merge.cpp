#include "batch/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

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

// Copies a shard's image into OUT_DIR: read only as a plain file inside
// the shard folder (no link on the way), written as every report file is.
bool copy_image(const std::string &from_dir, const std::string &to_dir, const std::string &rel,
                std::string *error) {
    int in = open_inside(from_dir, rel, error);
    if (in < 0) return false;
    bool ok = write_report_file(
        to_dir, rel,
        [&](int fd, std::string *detail) {
            char buf[1 << 16];
            for (;;) {
                ssize_t n = ::read(in, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    *detail = "cannot read " + shown(join_path(from_dir, rel)) + ": " + std::strerror(errno);
                    return false;
                }
                if (n == 0) return true;
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = ::write(fd, buf + done, size_t(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        *detail = std::strerror(w < 0 ? errno : EIO);
                        return false;
                    }
                    done += w;
                }
            }
        },
        error, false);
    ::close(in);
    return ok;
}

}  // namespace

int merge_reports_main(const std::vector<std::string> &args) {
    if (args.size() < 2) return usage_error("needs an output folder and at least one report folder");
    const std::string &out_dir = args[0];
    std::vector<std::string> dirs(args.begin() + 1, args.end());

    std::vector<batch_report> shards(dirs.size());
    for (size_t i = 0; i < dirs.size(); i++) {
        std::string error;
        // The record, as the images, is read only as a plain file of the shard.
        int fd = open_inside(dirs[i], "report.json", &error);
        if (fd < 0) return usage_error(error);
        ::close(fd);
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
    merged.ovimar_version = first.ovimar_version;
    std::set<std::string> paths;
    for (const auto &r : shards)
        for (const auto &item : r.items) {
            if (!paths.insert(item.path).second)
                return usage_error("the item " + shown(item.path) + " is in more than one report");
            merged.items.push_back(item);
        }

    // Neither may hold the other: the merged report replaces what OUT_DIR's
    // manifest lists, and the next merge would find the shards in it.
    for (const auto &dir : dirs) {
        bool shard_in_out = false, out_in_shard = false;
        std::string error;
        if (!path_lies_within(dir, out_dir, &shard_in_out, &error) ||
            !path_lies_within(out_dir, dir, &out_in_shard, &error))
            return usage_error(error);
        if (shard_in_out)
            return usage_error("the report " + shown(dir) + " lies in the output folder " + shown(out_dir) +
                               ": choose an output folder outside the reports");
        if (out_in_shard)
            return usage_error("the output folder " + shown(out_dir) + " lies in the report " + shown(dir) +
                               ": choose an output folder outside the reports");
    }
    // Every image is there, as a plain file inside its shard, before
    // OUT_DIR changes at all.
    std::string error;
    for (size_t i = 0; i < shards.size(); i++)
        for (const auto &item : shards[i].items)
            for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image}) {
                if (!*image) continue;
                int fd = open_inside(dirs[i], **image, &error);
                if (fd < 0) return usage_error(error);
                ::close(fd);
            }
    report_folder folder(out_dir);
    if (!folder.claim(&error)) return usage_error(error);
    std::vector<std::string> planned;
    for (const auto &item : merged.items)
        for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image})
            if (*image) planned.push_back(**image);
    if (!folder.begin(planned, &error)) return usage_error(error);
    for (size_t i = 0; i < shards.size(); i++)
        for (const auto &item : shards[i].items)
            for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image})
                if (*image && !copy_image(dirs[i], out_dir, **image, &error)) return usage_error(error);
    if (!folder.finish(merged, &error)) return usage_error(error);
    return report_ok(merged) ? 0 : 1;
}
