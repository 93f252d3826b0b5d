// Accepting a batch's actual images as the new baseline (--update), and the
// one step that approve shares: the report's copy of an item's actual image
// written over its baseline.
#ifndef OVIMAR_TOOLS_BATCH_UPDATE_H
#define OVIMAR_TOOLS_BATCH_UPDATE_H

#include <set>
#include <string>
#include <vector>

#include "batch/files.h"
#include "report/model.h"

struct update_request {
    std::string expected_dir, report_dir;
    std::string scope = "all";  // "all": failed and new items; "new": new items only
    bool update_delete = false;  // also remove the baselines of missing items
};

// Writes the report's copy of item's actual image (report_dir /
// item.actual_image, a plain file inside the report folder, checked against
// item.actual_image_sha256 while it is streamed, never read whole) over
// expected_dir / item.path, by the rules of
// replace_tree_file (batch/files.h): never through a link, the old mode
// kept. *existed says whether a baseline was replaced. false with a message.
// check (when set) looks at the complete copy before it replaces the
// baseline (replace_tree_file_with).
bool write_baseline_from_report(const std::string &report_dir, const batch_item &item,
                                const std::string &expected_dir, bool *existed, std::string *error,
                                const tree_file_check &check = nullptr);

// Accepts report's items as the request says: the actual image of each
// failed (scope "all") and new item written over its baseline, and with
// update_delete the baseline of each missing item removed, with the folders
// that left empty. A missing item whose path ACTUAL_DIR skipped (in
// keep_missing) is never removed. Each change is printed on standard output
// and marks the item accepted; each change that fails is printed on standard
// error and makes the item an error item with the reason. Returns whether
// every change was made.
bool update_baseline(const update_request &request, const std::set<std::string> &keep_missing,
                     batch_report *report);

// Removes the temporary files of baseline writes (relative to
// expected_dir) whose process has ended on this host, saying so on standard
// error for each; those of live processes, or of other hosts, stay.
void remove_stale_temp_files(const std::string &expected_dir, const std::vector<std::string> &temp_files);

#endif
