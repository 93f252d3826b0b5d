// Comparing one item of a batch (in a worker process): the pair's figures
// and gates, or its new/missing/error status, with the image copies and the
// difference image its report entry needs.
#ifndef OVIMAR_TOOLS_BATCH_ITEM_H
#define OVIMAR_TOOLS_BATCH_ITEM_H

#include <cstdint>
#include <optional>
#include <string>

#include "batch/masks.h"
#include "batch/tree.h"
#include "batch/workers.h"
#include "report/model.h"

struct batch_settings {
    std::string expected_dir, actual_dir, report_dir;
    batch_gates gates;
    bool perceptual = false;
    bool exact_similarity = false;  // always make the exact similarity call
    std::optional<uint64_t> max_pixels;
    mask_file masks;                // no rules without --masks
};

work_result compare_item(const batch_settings &settings, const tree_entry &entry);

#endif
