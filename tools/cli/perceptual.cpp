// ovimar perceptual A B: prints the perceptual similarity in percent.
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

// Two spellings can set the same gate, so the older one has its own text and option pointer beside
// those in pair.gates.
struct perceptual_options {
    pair_options pair;
    // The older spelling of --min-perceptual, kept for scripts that use it.
    std::string min_similarity;
    CLI::Option *min_similarity_opt = nullptr;
};

// Reads the usual options through open_pair, then folds the older spelling into the same gate
// before measuring. Giving both spellings is refused first, before any input is opened.
int run_perceptual(const perceptual_options &o) {
    if (o.min_similarity_opt->count() && o.pair.gates.min_perceptual_opt->count())
        return print_usage_error("give --min-perceptual or --min-similarity, not both", "perceptual");
    batch_gates gates;
    pair_inputs p;
    if (!open_pair("perceptual", o.pair, &gates, &p)) return EXIT_ERROR;
    std::string error;
    if (o.min_similarity_opt->count()) {
        // A temporary gate_options carries the older option's text in the min_perceptual slot, so
        // read_gate_options applies the same 0 to 100 check to both spellings.
        gate_options older;
        older.min_perceptual = o.min_similarity;
        older.min_perceptual_opt = o.min_similarity_opt;
        batch_gates g;
        if (!read_gate_options(older, &g, &error)) {
            // The message names the option as it was given.
            auto at = error.find("--min-perceptual");
            // 16 is the length of "--min-perceptual", so exactly the option name is swapped and
            // the rest of the message stays.
            if (at != std::string::npos) error.replace(at, 16, "--min-similarity");
            return print_usage_error(error, "perceptual");
        }
        // Only this field is copied; assigning all of g would overwrite the size-change gate that
        // open_pair read.
        gates.min_perceptual = g.min_perceptual;
    }
    float s;
    if (!measure_perceptual(p.a.path, p.b.path, &s, &error)) return print_error(p.library_error(error));
    warn_on_size_change(p, false);
    pair_measure m;
    // The other figures stay unset, which is enough because this command registers only the
    // perceptual and size-change gates.
    m.perceptual = s;
    return finish_pair_command(percent_text(s), check_gates(gates, m, p.size_changed()));
}

}  // namespace

command add_perceptual_command(CLI::App &root) {
    auto o = std::make_shared<perceptual_options>();
    CLI::App *cmd = root.add_subcommand(
        "perceptual", "Print the perceptual similarity in percent, from 64-bit DCT hashes (steps of 100/64)");
    add_pair_options(cmd, &o->pair, GATE_MIN_PERCEPTUAL | GATE_SIZE_CHANGE);
    // Assigned on every registration, so run_perceptual can call count() on it without a null
    // check.
    o->min_similarity_opt =
        cmd->add_option("--min-similarity", o->min_similarity, "The same as --min-perceptual")->type_name("P");
    cmd->footer("Sizes need not match: each image is hashed on its own.\n"
                "Exit status: 0 passed, 1 a gate failed, 2 error.");
    return {cmd, [o] { return run_perceptual(*o); }};
}
