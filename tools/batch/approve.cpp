/*
 * Turns actual images kept in a report into baselines: without paths it prints the items that
 * qualify and stops, with paths it writes each named one into the expected tree. The report is
 * read first, then the two folders are checked for nesting and the baseline lock is taken before
 * anything is swept or written. Each path then passes the same steps: spelling, duplicates,
 * lookup, status, extension, sweep and write. A refused item is reported and the loop goes on, but
 * it makes the whole run end with an error.
 */
#include "batch/approve.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "batch/files.h"
#include "batch/tree.h"
#include "batch/update.h"
#include "ovimar.h"
#include "pair/image_header.h"
#include "pair/output.h"
#include "report/folder.h"
#include "report/folder_lock.h"
#include "report/json.h"
#include "report/paths.h"
#include "report/tree_walk.h"

namespace fs = std::filesystem;

namespace {

// Used both for the listing and for approval, so the two agree on status and on the need for an
// actual image. Approval also checks the name's extension.
bool approvable(const batch_item &item) {
    return (item.status == "failed" || item.status == "new") && item.actual_image.has_value();
}

std::string base_name(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The copy in the baseline's temporary file (written, a path that opens
// it) is an image: its header within the pixel limit, then a full decode.
bool is_decodable_image(const std::string &written, const std::string &copy, const pixel_limit &limit,
                        std::string *why) {
    // Errors name the report's copy while the header is read from the temporary file. The limit is
    // checked before the decode, so an oversized image is refused from its header alone.
    input_file in;
    in.shown = copy;
    in.path = written;
    in.size = read_header_size(written);
    std::string error;
    if (!check_max_pixels(in, limit, &error)) {
        *why = error;
        return false;
    }
    // The file is compared with itself purely to have it decoded: with one path given twice, a
    // difference between two images cannot be the cause of a failure.
    if (ovimar_stats(written.c_str(), written.c_str())) return true;
    std::string message = explain_library_error(ovimar_last_error());
    for (size_t at = message.find(written); at != std::string::npos; at = message.find(written, at + copy.size()))
        message.replace(at, written.size(), escape_path(copy, nullptr));
    *why = "the report's copy " + quoted_path(copy) + " is not an image ovimar decodes: " + message;
    return false;
}

// The stale temporary files (of ended processes of this host) in the
// folder of expected/rel, once per folder.
void sweep_folder(const std::string &expected_dir, const std::string &rel, std::set<std::string> *swept) {
    size_t slash = rel.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    // The folder is recorded before it is opened, so one that cannot be opened is not tried again.
    // "a/b/c.png" gives "a/b"; "c.png" gives the empty string, which stands for the expected
    // folder itself.
    if (!swept->insert(folder).second) return;
    int root = ::open(expected_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    int fd = open_tree_folder(root, expected_dir, folder);
    ::close(root);
    // A folder that cannot be opened ends the sweep without a message or a refusal; a new item's
    // folder may not exist yet.
    if (fd < 0) return;
    std::string error;
    if (!remove_stale_temp_files_at(fd, folder.empty() ? expected_dir : join_path(expected_dir, folder), &error))
        print_warning(error);
    ::close(fd);
}

}  // namespace

bool fits_on_a_line(const std::string &name) {
    return name.find('\n') == std::string::npos && name.find('\r') == std::string::npos;
}

int approve_items(const approve_request &r) {
    batch_report report;
    std::string error;
    if (!read_report(r.report_dir, &report, &error)) return print_error(error);

    // Listing only reads the report, so it needs neither an expected folder nor the lock.
    if (r.paths.empty()) {
        std::vector<const batch_item *> items;
        for (const batch_item *item : sorted_items(report))
            if (approvable(*item)) items.push_back(item);
        // One name with a line break switches the whole list to the escaped spelling, because
        // --escaped applies to every path of a run and a mixed list could not be read back.
        bool escaped = r.escaped;
        for (const batch_item *item : items) escaped = escaped || !fits_on_a_line(item->path);
        for (const batch_item *item : items) {
            const std::string line = escaped ? escape_all(item->path) : item->path;
            fwrite(line.data(), 1, line.size(), stdout);
            fputc('\n', stdout);
        }
        // Flushed before the summary goes to stderr, so that the list comes first when both
        // streams share a terminal.
        fflush(stdout);
        fprintf(stderr, "ovimar: %zu item%s of %s can be approved (failed and new items with an actual image)%s\n",
                items.size(), items.size() == 1 ? "" : "s", quoted_path(r.report_dir).c_str(),
                escaped && !r.escaped ? "; a name holds a line break, so the list is in report.json's escaped "
                                        "spelling (%XX): give it to --escaped --from"
                                      : "");
        return EXIT_PASSED;
    }

    if (r.expected_dir.empty()) return print_usage_error("--expected DIR is needed to approve items", "approve");
    std::error_code ec;
    if (!fs::is_directory(r.expected_dir, ec))
        return print_error("the expected folder " + quoted_path(r.expected_dir) + " is not a folder");
    bool expected_in_report = false, report_in_expected = false;
    if (!path_lies_within(r.expected_dir, r.report_dir, &expected_in_report, &error) ||
        !path_lies_within(r.report_dir, r.expected_dir, &report_in_expected, &error))
        return print_error(error);
    if (expected_in_report)
        return print_error("the expected folder " + quoted_path(r.expected_dir) + " lies in the report folder " +
                           quoted_path(r.report_dir) + ": choose the baseline tree outside it");
    if (report_in_expected)
        return print_error("the report folder " + quoted_path(r.report_dir) + " lies in the expected folder " +
                           quoted_path(r.expected_dir) + ": move the report out of the baseline tree first");
    folder_lock lock;
    if (!lock.take(r.expected_dir, "updating the baseline tree", "wait for it to finish", &error))
        return print_error(error);

    // The map points into report.items, so that vector must not change while the map is in use. If
    // two items share a path, the later one is found.
    std::map<std::string, const batch_item *> by_path;
    for (const batch_item &item : report.items) by_path[item.path] = &item;

    // "named" counts distinct paths, plus every argument that cannot be unescaped. Given a.png,
    // ./a.png and b.png, with b.png refused, the result is "approved 1 of 2" and an error exit.
    size_t approved = 0, named = 0;
    std::set<std::string> seen, swept;
    for (const std::string &given : r.paths) {
        std::string path = given;
        if (r.escaped && !unescape_path(given, &path)) {
            named++;
            print_error("cannot approve " + quoted_path(given) +
                        ": it is not in the escaped spelling that --escaped reads ('%' is written %25)");
            continue;
        }
        while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
        // Compared after unescaping and after leading "./" is removed, so different spellings of
        // one item are approved and counted once.
        if (!seen.insert(path).second) continue;
        named++;
        auto found = by_path.find(path);
        std::string why;
        bool existed = false;
        if (found == by_path.end()) {
            why = "it is not an item of the report";
        } else if (!approvable(*found->second)) {
            why = found->second->status == "failed" || found->second->status == "new"
                      ? std::string("the report holds no copy of its actual image")
                      : "it is " + found->second->status + ": only failed and new items can be approved";
        } else if (!is_image_name(base_name(path))) {
            std::string exts;
            for (const char *const *e = kImageExtensions; *e; e++) exts += std::string(exts.empty() ? "." : ", .") + *e;
            why = "its name does not end in an image extension that a batch compares (" + exts + ")";
        } else {
            sweep_folder(r.expected_dir, path, &swept);
            const std::string copy = join_path(r.report_dir, *found->second->actual_image);
            // The outcome is read from "why", which stays empty on success. The callback judges
            // the bytes already written to the temporary file, not the report's copy, so what was
            // checked is what becomes the baseline.
            write_baseline_from_report(
                r.report_dir, *found->second, r.expected_dir, &existed, &why,
                [&](const std::string &written, std::string *reason) {
                    return is_decodable_image(written, copy, r.max_pixels, reason);
                });
        }
        if (!why.empty()) {
            print_error("cannot approve " + quoted_path(path) + ": " + why);
            continue;
        }
        approved++;
        printf("%s %s\n", existed ? "updated" : "added", escape_path(tree_path(r.expected_dir, path), nullptr).c_str());
    }
    printf("approved %zu of %zu item%s into %s\n", approved, named, named == 1 ? "" : "s",
           escape_path(r.expected_dir, nullptr).c_str());
    fflush(stdout);
    return approved == named ? EXIT_PASSED : EXIT_ERROR;
}
