// ovimar stats A B: prints the library's statistics line.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/pair_options.h"
#include "pair/gates.h"
#include "pair/measure.h"
#include "pair/output.h"
#include "pair/pair.h"

namespace {

int run_stats(const pair_options &o) {
    batch_gates gates;
    pair_inputs p;
    if (!open_pair("stats", o, &gates, &p)) return EXIT_ERROR;
    pair_measure m;
    std::string error, text;
    // The exact similarity costs a second comparison: only for a gate that
    // the two-decimal figure cannot decide.
    similarity_need need;
    need.gate_limit = gates.min_similarity;
    if (!measure_pair(p.a.path, p.b.path, need, false, &m, &error, &text))
        return print_error(p.library_error(error));
    warn_on_size_change(p, true);
    return finish_pair_command(text, check_gates(gates, m, p.size_changed()));
}

}  // namespace

command add_stats_command(CLI::App &root) {
    auto o = std::make_shared<pair_options>();
    CLI::App *cmd = root.add_subcommand("stats", "Print the comparison as one line of JSON");
    add_pair_options(cmd, o.get(), GATE_MAX_DIFF_PIXELS | GATE_MAX_DIFF_RATIO | GATE_MIN_SIMILARITY | GATE_SIZE_CHANGE);
    cmd->footer("Output: {\"identical\":B,\"similarity\":S,\"different_pixels\":D,\"total_pixels\":N}\n"
                "(S with two decimals). Exit status: 0 passed, 1 a gate failed, 2 error.");
    return {cmd, [o] { return run_stats(*o); }};
}
