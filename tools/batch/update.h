// Accepting a batch's actual images as the new baseline (--update).
#ifndef OVIMAR_TOOLS_BATCH_UPDATE_H
#define OVIMAR_TOOLS_BATCH_UPDATE_H

#include <string>

#include "report/model.h"

// Accepts the actual images of report's items: failed and new items are
// copied from actual_dir over expected_dir, missing ones removed with
// update_delete (--update-delete). Prints each change on standard output
// and each failure on standard error. Returns whether every change was
// made; *baseline_matches says whether the baseline now matches the actual
// tree (no error item, and no missing item under fail-on-missing that was
// left in place).
bool update_baseline(const std::string &expected_dir, const std::string &actual_dir, bool update_delete,
                     const batch_report &report, bool *baseline_matches);

#endif
