// Approving chosen items of a finished batch report: the report's own copy
// of each item's actual image written over its baseline, without comparing
// again (ovimar approve).
#ifndef OVIMAR_TOOLS_BATCH_APPROVE_H
#define OVIMAR_TOOLS_BATCH_APPROVE_H

#include <string>
#include <vector>

struct approve_request {
    std::string report_dir;
    std::string expected_dir;        // empty: only list
    std::vector<std::string> paths;  // item paths relative to the trees, raw bytes
};

// Without paths: prints the path of every item that could be approved
// (failed and new items with an actual image in the report), one a line on
// standard output, and a count on standard error; exit status 0. With
// paths: approves each, printing "updated PATH" or "added PATH" for each
// baseline written, each refusal on standard error, and a one-line summary;
// exit status 0 when every named item was approved, 2 otherwise. The report
// itself is left as it is.
int approve_items(const approve_request &request);

#endif
