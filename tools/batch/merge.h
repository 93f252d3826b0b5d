// Merging the shard reports of one batch run into the report that the
// single run would have written.
#ifndef OVIMAR_TOOLS_BATCH_MERGE_H
#define OVIMAR_TOOLS_BATCH_MERGE_H

#include <string>
#include <vector>

// ovimar merge-reports OUT_DIR REPORT_DIR...: args are OUT_DIR and the
// report folders. Checks that the reports are all the shards of one run,
// copies their images into OUT_DIR and writes the merged report as shard
// 1/1. Returns what the single run's exit status would have been: 0 when it
// passes, 1 when an item fails, 2 on an error (with a message on stderr).
int merge_reports_main(const std::vector<std::string> &args);

#endif
