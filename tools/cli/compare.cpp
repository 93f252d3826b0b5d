// ovimar compare A B: the one call a CI step needs. Measures the pair,
// applies the gates, writes the difference image when asked, prints one line
// (or one JSON object) and exits 0, 1 or 2.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/pair_options.h"
#include "ovimar.h"
#include "pair/gates.h"
#include "pair/measure.h"
#include "pair/output.h"
#include "pair/pair.h"
#include "report/paths.h"

namespace {

struct compare_options {
    pair_options pair;
    bool json = false, perceptual = false, diff_on_failure = false;
    std::string diff;
    CLI::Option *diff_opt = nullptr;
};

nlohmann::ordered_json size_json(const header_size &s) {
    if (!s.known) return nullptr;
    return nlohmann::ordered_json::array({s.width, s.height});
}

nlohmann::ordered_json miss_json(const gate_failure &m) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["gate"] = m.gate;
    if (m.gate == "max-diff-pixels") {
        j["limit"] = uint64_t(m.limit);
        j["value"] = uint64_t(m.value);
    } else if (m.gate == "fail-on-size-change") {
        j["limit"] = 1;
        j["value"] = 1;
    } else {
        j["limit"] = m.limit;
        j["value"] = m.value;
    }
    return j;
}

std::string json_line(const pair_inputs &p, const pair_measure &m, bool passed,
                      const std::vector<gate_failure> &misses, const std::string *diff_written) {
    nlohmann::ordered_json j;
    j["status"] = passed ? "passed" : "failed";
    // Names that are not valid UTF-8 are written with %XX escapes, as in
    // the batch report, and path_escaped says so.
    bool escaped_a = false, escaped_b = false, escaped_diff = false;
    j["expected"] = escape_path(p.a.shown, &escaped_a);
    j["actual"] = escape_path(p.b.shown, &escaped_b);
    j["identical"] = m.identical;
    j["similarity"] = m.similarity;
    j["different_pixels"] = m.different_pixels;
    j["total_pixels"] = m.total_pixels;
    j["diff_ratio"] = m.total_pixels ? double(m.different_pixels) / double(m.total_pixels) : 0.0;
    if (m.perceptual) j["perceptual"] = *m.perceptual;
    else j["perceptual"] = nullptr;
    j["expected_size"] = size_json(p.a.size);
    j["actual_size"] = size_json(p.b.size);
    j["size_changed"] = p.size_changed();
    j["failures"] = nlohmann::ordered_json::array();
    for (const gate_failure &miss : misses) j["failures"].push_back(miss_json(miss));
    if (diff_written) j["diff_image"] = escape_path(*diff_written, &escaped_diff);
    else j["diff_image"] = nullptr;
    j["path_escaped"] = escaped_a || escaped_b || escaped_diff;
    return j.dump();
}

std::string summary_line(const pair_inputs &p, const pair_measure &m, bool passed, const std::string *diff_written) {
    std::string line = passed ? "PASS" : "FAIL";
    line += " similarity " + percent_text(m.similarity) + ", " + std::to_string(m.different_pixels) + " of " +
            std::to_string(m.total_pixels) + " pixels differ (ratio " +
            ratio_text(m.total_pixels ? double(m.different_pixels) / double(m.total_pixels) : 0.0) + ")";
    if (m.perceptual) line += ", perceptual " + percent_text(*m.perceptual);
    line += ", " + size_text(p.a.size) + " vs " + size_text(p.b.size);
    if (diff_written) line += ", diff written to " + *diff_written;
    return line;
}

int run_compare(const compare_options &o) {
    if (o.diff_on_failure && !o.diff_opt->count())
        return print_usage_error("--diff-on-failure needs --diff OUT", "compare");
    batch_gates gates;
    pair_inputs p;
    if (!open_pair("compare", o.pair, &gates, &p)) return EXIT_ERROR;
    apply_default_gate(&gates);
    std::string error;
    const bool want_diff = o.diff_opt->count() > 0;
    if (want_diff && !check_output(o.diff, p.list(), &error)) return print_error(error);

    pair_measure m;
    if (!measure_pair(p.a.path, p.b.path, true, o.perceptual || gates.min_perceptual, &m, &error))
        return print_error(p.library_error(error));
    warn_on_size_change(p, true);

    std::vector<gate_failure> misses = check_gates(gates, m, p.size_changed());
    const bool passed = misses.empty();

    const std::string *diff_written = nullptr;
    if (want_diff && (!o.diff_on_failure || !passed)) {
        if (!ovimar_diff(p.a.path.c_str(), p.b.path.c_str(), o.diff.c_str()))
            return print_error(p.library_error(ovimar_last_error()));
        diff_written = &o.diff;
    }
    return finish_pair_command(
        o.json ? json_line(p, m, passed, misses, diff_written) : summary_line(p, m, passed, diff_written), misses);
}

}  // namespace

command add_compare_command(CLI::App &root) {
    auto o = std::make_shared<compare_options>();
    CLI::App *cmd = root.add_subcommand("compare", "Compare two images against gates (the CI check)");
    add_pair_options(cmd, &o->pair, GATE_ALL);
    cmd->add_flag("--json", o->json, "Print one JSON object instead of the summary line");
    cmd->add_flag("--perceptual", o->perceptual, "Also compute the perceptual similarity");
    o->diff_opt = cmd->add_option("--diff", o->diff, "Write the difference image to OUT (.png, .jpg/.jpeg, .bmp)")
                      ->type_name("OUT");
    cmd->add_flag("--diff-on-failure", o->diff_on_failure, "With --diff: write it only when a gate fails");
    cmd->footer(
        "Without --max-diff-pixels, --max-diff-ratio, --min-similarity or --min-perceptual,\n"
        "compare fails on any differing pixel (as --max-diff-pixels 0 would).\n"
        "Two pixels differ when one of their red, green, blue or alpha values differs by 3 or more.\n"
        "\n"
        "Output: PASS or FAIL, the similarity, the differing pixels of the total and their ratio,\n"
        "the perceptual similarity when asked for, both sizes. --json prints one object with\n"
        "status, expected, actual, identical, similarity, different_pixels, total_pixels,\n"
        "diff_ratio, perceptual, expected_size, actual_size, size_changed, failures\n"
        "(gate, limit, value), diff_image and path_escaped (bytes that are not UTF-8 written %XX).\n"
        "\n"
        "Exit status: 0 every gate passed, 1 a gate failed (named on standard error), 2 error.");
    return {cmd, [o] { return run_compare(*o); }};
}
