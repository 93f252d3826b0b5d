// The subcommands. Each adds itself to the root parser and returns what runs
// it once the command line has been parsed; the result is the exit status.
#ifndef OVIMAR_TOOLS_CLI_COMMANDS_H
#define OVIMAR_TOOLS_CLI_COMMANDS_H

#include <functional>

namespace CLI {
class App;
}

struct command {
    CLI::App *app;
    std::function<int()> run;
};

command add_compare_command(CLI::App &root);
command add_similarity_command(CLI::App &root);
command add_stats_command(CLI::App &root);
command add_diff_command(CLI::App &root);
command add_perceptual_command(CLI::App &root);
command add_batch_command(CLI::App &root);
command add_merge_reports_command(CLI::App &root);
command add_approve_command(CLI::App &root);

#endif
