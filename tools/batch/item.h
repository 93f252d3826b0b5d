// Comparing one item of a batch (in a worker process): the pair's figures
// and gates, or its new/missing/error status, with the image copies and the
// difference image its report entry needs.
#ifndef OVIMAR_TOOLS_BATCH_ITEM_H
#define OVIMAR_TOOLS_BATCH_ITEM_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/masks.h"
#include "batch/tree.h"
#include "batch/workers.h"
#include "pair/inputs.h"
#include "pair/judge.h"
#include "report/model.h"

struct batch_settings {
    std::string expected_dir, actual_dir, report_dir;
    batch_gates gates;
    bool perceptual = false;
    bool exact_similarity = false;  // always make the exact similarity call
    pixel_limit max_pixels;         // the default limit unless --max-pixels
    mask_file masks;                // no rules without --masks
    pair_rule rule;                 // --threshold, --antialiasing, --allow-size-change=pad
};

work_result compare_item(const batch_settings &settings, const tree_entry &entry);

// Where an item's image goes in the report folder: images/SIDE/PATH for the
// expected and actual copies, images/diff/PATH.png for the difference image,
// images/overlay/PATH.png and images/thumb/PATH.png for the overlay and the
// list's thumbnail (the last three cut to a hashed name when too long).
std::string report_image_path(const std::string &side, const std::string &rel);

// Every report file compare_item may write for the entry (report_folder's
// plan: nothing else is written).
std::vector<std::string> planned_report_files(const tree_entry &entry);

#endif
