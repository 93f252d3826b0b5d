// ovimar similarity A B: prints the pixel similarity in percent.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/pair_options.h"
#include "ovimar.h"
#include "pair/gates.h"
#include "pair/output.h"
#include "pair/pair.h"

namespace {

int run_similarity(const pair_options &o) {
    batch_gates gates;
    pair_inputs p;
    if (!open_pair("similarity", o, &gates, &p)) return EXIT_ERROR;
    float s;
    std::string error;
    // Asks for the similarity alone, without pixel counts; s is read only after success.
    if (!measure_similarity(p.a.path, p.b.path, &s, &error)) return print_error(p.library_error(error));
    warn_on_size_change(p, true);
    pair_measure m;
    // The remaining figures keep their defaults. That is enough because this subcommand registers
    // just the similarity and size change gates; offering a pixel count gate here would need a
    // real count in m first.
    m.similarity = s;
    return finish_pair_command(percent_text(s), check_gates(gates, m, p.size_changed()));
}

}  // namespace

command add_similarity_command(CLI::App &root) {
    // Shared with the closure, since parsing fills it after this function has returned.
    auto o = std::make_shared<pair_options>();
    CLI::App *cmd = root.add_subcommand("similarity", "Print the pixel similarity in percent (0 to 100)");
    add_pair_options(cmd, o.get(), GATE_MIN_SIMILARITY | GATE_SIZE_CHANGE);
    cmd->footer("Exit status: 0 passed, 1 a gate failed, 2 error.");
    return {cmd, [o] { return run_similarity(*o); }};
}
