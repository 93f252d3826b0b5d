#include "batch/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "report/folder.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/model.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

int usage_error(const std::string &message) {
    std::fprintf(stderr, "ovimar merge-reports: %s\n", message.c_str());
    return 2;
}

std::string shown(const std::string &path) { return "'" + escape_path(path, nullptr) + "'"; }

// The first gate or option (as recorded in report.json) in which two shards
// differ, with both values, or nothing when they agree on all of them.
struct setting_difference {
    std::string key, value, first_value;
};
std::optional<setting_difference> differing_setting(const batch_report &r, const batch_report &first) {
    std::map<std::string, std::string> a(r.recorded_settings.begin(), r.recorded_settings.end());
    std::map<std::string, std::string> b(first.recorded_settings.begin(), first.recorded_settings.end());
    const std::string none = "(not recorded)";
    for (const auto &[key, value] : b) {
        auto it = a.find(key);
        if (it == a.end()) return setting_difference{key, none, value};
        if (it->second != value) return setting_difference{key, it->second, value};
    }
    for (const auto &[key, value] : a)
        if (!b.count(key)) return setting_difference{key, value, none};
    return std::nullopt;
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

int merge_reports_main(const std::vector<std::string> &args, const std::optional<std::string> &junit_attachment_base) {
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

    // All shards of one run: the same version, shard count, gates and
    // options, and each index from 1 to the count exactly once. The trees
    // are not compared: each CI machine spells its own workspace, and the
    // item paths are relative to the trees.
    const batch_report &first = shards[0];
    std::set<int> seen;
    for (size_t i = 0; i < shards.size(); i++) {
        const batch_report &r = shards[i];
        std::string which = shown(dirs[i]);
        // "'B' was made with FIELD V, 'A' with FIELD W": the field as report.json names it.
        auto differs = [&](const std::string &field, const std::string &value, const std::string &first_value) {
            return usage_error(which + " was made with " + field + " " + value + ", " + shown(dirs[0]) + " with " +
                               field + " " + first_value + ": the shards of one run share it");
        };
        if (r.format_version != first.format_version)
            return differs("format version", std::to_string(r.format_version), std::to_string(first.format_version));
        if (r.ovimar_version != first.ovimar_version)
            return differs("ovimar_version", r.ovimar_version, first.ovimar_version);
        if (r.shard_count != first.shard_count)
            return differs("shard.count", std::to_string(r.shard_count), std::to_string(first.shard_count));
        if (auto d = differing_setting(r, first)) return differs(d->key, d->value, d->first_value);
        if (!seen.insert(r.shard_index).second)
            return usage_error("shard " + std::to_string(r.shard_index) + "/" + std::to_string(r.shard_count) +
                               " is given twice");
    }
    for (int index = 1; index <= first.shard_count; index++)
        if (!seen.count(index))
            return usage_error("shard " + std::to_string(index) + "/" + std::to_string(first.shard_count) +
                               " is missing");

    // The trees as the first shard's report spells them.
    const batch_report *lead = &first;
    for (const auto &r : shards)
        if (r.shard_index == 1) lead = &r;
    batch_report merged;
    merged.expected_dir = lead->expected_dir;
    merged.actual_dir = lead->actual_dir;
    merged.gates = first.gates;
    merged.update_scope = first.update_scope;
    merged.update_delete = first.update_delete;
    merged.options = first.options;
    merged.ovimar_version = first.ovimar_version;
    merged.junit_attachment_dir = junit_attachment_dir(out_dir, junit_attachment_base);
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
            for (const auto *image : item_images(item)) {
                if (!*image) continue;
                int fd = open_inside(dirs[i], **image, &error);
                if (fd < 0) return usage_error(error);
                ::close(fd);
            }
    report_folder folder(out_dir);
    if (!folder.claim(&error)) return usage_error(error);
    std::vector<std::string> planned;
    for (const auto &item : merged.items)
        for (const auto *image : item_images(item))
            if (*image) planned.push_back(**image);
    if (!folder.begin(planned, &error)) return usage_error(error);
    for (size_t i = 0; i < shards.size(); i++)
        for (const auto &item : shards[i].items)
            for (const auto *image : item_images(item))
                if (*image && !copy_image(dirs[i], out_dir, **image, &error)) return usage_error(error);
    if (!folder.finish(merged, &error)) return usage_error(error);
    report_totals t = count_items(merged);
    std::string line = "merged " + std::to_string(shards.size()) + (shards.size() == 1 ? " shard: " : " shards: ") +
                       std::to_string(t.items) + (t.items == 1 ? " item: " : " items: ") + std::to_string(t.passed) +
                       " passed, " + std::to_string(t.failed) + " failed, " + std::to_string(t.fresh) + " new, " +
                       std::to_string(t.missing) + " missing, " + std::to_string(t.error) + " error";
    if (t.accepted) line += ", " + std::to_string(t.accepted) + " accepted";
    line += "; report: " + escape_path(join_path(out_dir, "index.html"), nullptr);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return report_ok(merged) ? 0 : 1;
}
