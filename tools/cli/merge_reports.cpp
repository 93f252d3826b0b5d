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
        // Unbounded, so the usage line reads "OUT_DIR REPORT_DIR..." rather than a count.
        ->expected(2, CLI::detail::expected_max_vector_size)
        ->type_name("");
    cmd->footer("The merged report.json equals the single run's. Exit status: the single run's\n"
                "(0 passed, 1 an item failed), 2 on an error.");
    return {cmd, [dirs] { return merge_reports_main(*dirs); }};
}
