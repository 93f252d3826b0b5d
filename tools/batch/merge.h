// Merging the shard reports of one batch run into the report that the
// single run would have written.
#ifndef OVIMAR_TOOLS_BATCH_MERGE_H
#define OVIMAR_TOOLS_BATCH_MERGE_H

#include <optional>
#include <string>
#include <vector>

// ovimar merge-reports OUT_DIR REPORT_DIR...: args are OUT_DIR and the
// report folders. Checks that the reports are all the shards of one run,
// copies their images into OUT_DIR, writes the merged report as shard 1/1
// (junit.xml's attachment paths relative to junit_attachment_base, when
// given) and prints a line of counts. Returns what the single run's exit status would have been: 0 when it
// passes, 1 when an item fails, 2 on an error (with a message on stderr).
int merge_reports_main(const std::vector<std::string> &args,
                       const std::optional<std::string> &junit_attachment_base = std::nullopt);

#endif
