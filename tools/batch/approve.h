// Approving chosen items of a finished batch report: the report's own copy
// of each item's actual image written over its baseline, without comparing
// again (ovimar approve).
#ifndef OVIMAR_TOOLS_BATCH_APPROVE_H
#define OVIMAR_TOOLS_BATCH_APPROVE_H

#include <string>
#include <vector>

#include "pair/inputs.h"

struct approve_request {
    std::string report_dir;
    std::string expected_dir;        // empty: only list
    std::vector<std::string> paths;  // item paths relative to the trees: raw bytes, or escaped with escaped
    // The paths are in report.json's escaped spelling (escape_all: '%' and
    // every byte a line or XML cannot hold as %XX), and so is the list.
    bool escaped = false;
    pixel_limit max_pixels;  // the largest copy approved, by its header
};

// Whether a name can stand on a line of a --from list as it is: it holds
// no line break (a CR at a line's end is dropped as a Windows line end).
bool fits_on_a_line(const std::string &name);

// Without paths: prints the path of every item that could be approved
// (failed and new items with an actual image in the report), one a line on
// standard output, and a count on standard error; exit status 0. The paths
// are in the escaped spelling with escaped, or when one of them does not
// fit on a line. With paths: approves each, printing "updated PATH" or
// "added PATH" for each baseline written, each refusal on standard error,
// and a one-line summary; exit status 0 when every named item was
// approved, 2 otherwise. An item is approved only when its path has an
// image extension the batch walk takes, and the copy, checked against its
// SHA-256 as it is streamed into the baseline's temporary file, passes the
// pixel limit by its header and decodes as an image. The baseline tree is
// locked for the run (folder_lock.h). The report itself is left as it is.
int approve_items(const approve_request &request);

#endif
