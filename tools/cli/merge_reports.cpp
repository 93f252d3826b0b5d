// ovimar merge-reports OUT_DIR REPORT_DIR...: the shard reports of one batch
// run combined into one report.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "batch/merge.h"
#include "cli/commands.h"

// Adds the command and returns it with the closure that runs it. Parsing fills the three shared
// strings and lists; the closure then joins the folders into one list for merge_reports_main and
// returns its status.
command add_merge_reports_command(CLI::App &root) {
    // Held by shared_ptr because add_option binds to the pointed-to objects, which must outlive
    // this function. The closure's copies keep them alive through parsing and the run.
    auto out = std::make_shared<std::string>();
    auto dirs = std::make_shared<std::vector<std::string>>();
    auto base = std::make_shared<std::string>();
    CLI::App *cmd = root.add_subcommand("merge-reports", "Combine the shard reports of one batch run into one report");
    // Two positionals (newer CLI11 refuses a name with a space in it); the
    // usage line reads "OUT_DIR REPORT_DIR...".
    cmd->add_option("OUT_DIR", *out, "The merged report's folder")->required()->type_name("");
    // Takes one or more folders, so OUT_DIR alone is refused by the parser.
    cmd->add_option("REPORT_DIR", *dirs, "Each shard's report folder")
        ->required()
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->type_name("");
    // The pointer is kept to tell an omitted option from an empty value. The parser owns the
    // option, so the closure must run while root still exists.
    CLI::Option *base_opt = cmd->add_option("--junit-attachment-base", *base,
                                            "Write junit.xml's attachment paths relative to DIR ('/': absolute)")
                                ->type_name("DIR");
    cmd->footer("The shards must share the shard count, gates and options; their trees may be spelled\n"
                "differently (each machine's own workspace). The merged report.json equals the single\n"
                "run's, apart from timings and the trees' spelling (the first shard's). Shard images are\n"
                "read only as plain files inside each shard folder. OUT_DIR is a report folder as batch's\n"
                "--report is: missing, empty or an earlier report's, whose manifest says what may be replaced.\n"
                "Exit status: the single run's (0 passed, 1 an item failed), 2 on an error.");
    return {cmd, [out, dirs, base, base_opt]() -> int {
                // merge_reports_main takes the output folder first: OUT_DIR m with shards s1 and
                // s2 becomes m, s1, s2. This changes the shared list, so the closure is good for
                // one run only.
                dirs->insert(dirs->begin(), *out);
                // Without the option the shorter call leaves the base to merge_reports_main's own
                // default.
                if (!base_opt->count()) return merge_reports_main(*dirs);
                if (base->empty()) {
                    std::fprintf(stderr, "ovimar merge-reports: --junit-attachment-base needs a folder\n");
                    return 2;
                }
                return merge_reports_main(*dirs, *base);
            }};
}
