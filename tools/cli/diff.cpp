// ovimar diff A B OUT: writes the difference image.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/pair_options.h"
#include "ovimar.h"
#include "pair/changes.h"
#include "pair/diff_output.h"
#include "pair/gates.h"
#include "pair/judge.h"
#include "pair/measure.h"
#include "pair/output.h"
#include "pair/pair.h"

namespace {

// pair holds what open_pair needs; out stays outside it because check_output compares that path
// with both inputs.
struct diff_options {
    pair_options pair;
    std::string out;
};

int run_diff(const diff_options &o) {
    batch_gates gates;
    pair_inputs p;
    if (!open_pair("diff", o.pair, &gates, &p)) return EXIT_ERROR;
    std::string error;
    // Both output checks run before the measurement, so an unusable path or a canvas too large for
    // the format is reported before the costly comparison. A's size is passed because it is the
    // canvas.
    if (!check_output(o.out, p.list(), &error) || !check_diff_output(o.out, p.a.size, &error)) return print_error(error);
    pair_measure m;
    similarity_need need;
    need.gate_limit = gates.min_similarity;
    pair_judgement judged;
    // The default rule is passed because this subcommand registers no pixel rule options; judged
    // then carries the measured pair on to write_diff.
    if (!judged.measure(p.a.path, p.b.path, pair_rule{}, need, false, {}, &m, &error))
        return print_error(p.library_error(error));
    if (!write_diff(p, judged, o.out, &error)) return print_error(error);
    warn_on_size_change(p, true);
    // Gates are judged after the image is written, so a failed gate still leaves OUT for
    // inspection.
    return finish_pair_command("wrote " + o.out, check_gates(gates, m, p.size_changed()));
}

}  // namespace

command add_diff_command(CLI::App &root) {
    // CLI11 fills these fields during the later parse, so the closure shares ownership to keep
    // them alive until it runs.
    auto o = std::make_shared<diff_options>();
    CLI::App *cmd = root.add_subcommand(
        "diff", "Write the difference image: differing pixels red on a faded grey copy of A");
    add_pair_options(cmd, &o->pair, GATE_MAX_DIFF_PIXELS | GATE_MAX_DIFF_RATIO | GATE_MIN_SIMILARITY | GATE_SIZE_CHANGE);
    cmd->add_option("OUT", o->out, "Output path: .png gives PNG, .jpg/.jpeg JPEG, .bmp BMP (any case)")
        ->required()
        ->type_name("");
    cmd->footer("OUT may not name either input. Exit status: 0 passed, 1 a gate failed, 2 error.");
    return {cmd, [o] { return run_diff(*o); }};
}
