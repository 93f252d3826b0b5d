/*
 * Lists the items of a finished batch report that can become baselines, or writes the chosen ones
 * into the expected tree. The report is read first in both cases, and an empty path list ends the
 * run after the listing. Otherwise the two folders are checked against each other before anything
 * is written, then each path is looked up in the report and handled on its own. One refused path
 * does not stop the others, but it does turn the exit status into an error.
 */
#include "batch/approve.h"

#include "report/folder.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "batch/files.h"
#include "batch/tree.h"
#include "batch/update.h"
#include "pair/output.h"
#include "report/json.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

// Shared by the listing and the approval, so a path the listing prints passes this same test when
// it is named later.
bool approvable(const batch_item &item) {
    return (item.status == "failed" || item.status == "new") && item.actual_image.has_value();
}

}  // namespace

int approve_items(const approve_request &r) {
    batch_report report;
    std::string error;
    if (!read_report(r.report_dir, &report, &error)) return print_error(error);

    if (r.paths.empty()) {
        size_t n = 0;
        for (const batch_item *item : sorted_items(report))
            if (approvable(*item)) {
                // The path goes out as raw bytes, unquoted, so that it can be handed back as an
                // argument unchanged.
                fwrite(item->path.data(), 1, item->path.size(), stdout);
                fputc('\n', stdout);
                n++;
            }
        // Flushed before the count is written, so the list comes first when both streams go to the
        // same place.
        fflush(stdout);
        fprintf(stderr, "ovimar: %zu item%s of %s can be approved (failed and new items with an actual image)\n", n,
                n == 1 ? "" : "s", quoted_path(r.report_dir).c_str());
        return EXIT_PASSED;
    }

    if (r.expected_dir.empty()) return print_usage_error("--expected DIR is needed to approve items", "approve");
    std::error_code ec;
    // With ec given, a folder that is absent or can't be examined yields false instead of an
    // exception.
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

    // The pointers refer into report.items, which must not change while this map is in use.
    std::map<std::string, const batch_item *> by_path;
    for (const batch_item &item : report.items) by_path[item.path] = &item;

    size_t approved = 0, named = 0;
    std::set<std::string> seen;
    for (std::string path : r.paths) {
        while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
        // Checked after "./" is stripped and before counting: "a.png" and "./a.png" together count
        // as one named item.
        if (!seen.insert(path).second) continue;
        named++;
        auto found = by_path.find(path);
        std::string why;
        bool existed = false;
        // An empty why after this chain is what counts as approval.
        if (found == by_path.end()) why = "it is not an item of the report";
        else if (!approvable(*found->second))
            why = found->second->status == "failed" || found->second->status == "new"
                      ? std::string("the report holds no copy of its actual image")
                      : "it is " + found->second->status + ": only failed and new items can be approved";
        else write_baseline_from_report(r.report_dir, *found->second, r.expected_dir, &existed, &why);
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
    // With two of three items approved this is EXIT_ERROR, although those two baselines have been
    // written.
    return approved == named ? EXIT_PASSED : EXIT_ERROR;
}
