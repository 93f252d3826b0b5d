// The pass/fail gates shared by compare, the older subcommands and batch:
// their options, their values and their evaluation against a measured pair.
// batch adds --fail-on-new and --fail-on-missing, which judge items, not pairs.
#ifndef OVIMAR_TOOLS_GATES_H
#define OVIMAR_TOOLS_GATES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure.h"
#include "report.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// The gates (batch_gates) and what a failed gate found (gate_failure) are
// the batch report's records: gate is the option's name without dashes, and
// limit and value are 1 and 1 for the boolean gates.

bool any_measure_gate(const batch_gates &gates);

// The gates that the pair's figures fail (fail-on-new and fail-on-missing
// are not a pair's: batch judges those).
std::vector<gate_failure> check_gates(const batch_gates &gates, const pair_measure &figures, bool size_changed);

// One line naming the gate and both values, e.g.
// "--max-diff-pixels 0 failed: 10 pixels differ".
std::string describe_miss(const gate_failure &miss);

// The gate options of one subcommand. Each flag bit adds one option.
enum gate_option_bits : unsigned {
    GATE_MAX_DIFF_PIXELS = 1,
    GATE_MAX_DIFF_RATIO = 2,
    GATE_MIN_SIMILARITY = 4,
    GATE_MIN_PERCEPTUAL = 8,
    GATE_SIZE_CHANGE = 16,
    GATE_ALL = 31,
};

struct gate_options {
    std::string max_diff_pixels, max_diff_ratio, min_similarity, min_perceptual;
    bool fail_on_size_change = false;
    CLI::Option *max_diff_pixels_opt = nullptr, *max_diff_ratio_opt = nullptr,
                *min_similarity_opt = nullptr, *min_perceptual_opt = nullptr;
};

void add_gate_options(CLI::App *command, gate_options *options, unsigned which);

// Checks and converts the values given; false with a message naming the
// option when one is malformed or out of range.
bool read_gate_options(const gate_options &options, batch_gates *gates, std::string *error);

// Compare and batch fail on any differing pixel unless a measuring gate is
// given: a visual-regression check that passes changed images by default
// would hide the changes it exists to catch.
void apply_default_gate(batch_gates *gates);

#endif
