// ovimar merge-reports OUT_DIR REPORT_DIR...: the shard reports of one batch
// run combined into one report.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "batch/merge.h"
#include "cli/commands.h"

command add_merge_reports_command(CLI::App &root) {
    auto dirs = std::make_shared<std::vector<std::string>>();
    CLI::App *cmd = root.add_subcommand("merge-reports", "Combine the shard reports of one batch run into one report");
    cmd->add_option("OUT_DIR REPORT_DIR", *dirs, "The merged report's folder, then each shard's report folder")
        ->required()
        ->expected(2, 1 << 20)
        ->type_name("");
    cmd->footer("The merged report.json equals the single run's. Shard images are read only as plain files\n"
                "inside each shard folder. OUT_DIR is a report folder as batch's --report is: missing,\n"
                "empty or an earlier report's, whose manifest says what may be replaced.\n"
                "Exit status: the single run's (0 passed, 1 an item failed), 2 on an error.");
    return {cmd, [dirs] { return merge_reports_main(*dirs); }};
}
