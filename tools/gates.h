// The pass/fail gates shared by compare, the older subcommands and batch:
// their options, their values and their evaluation against a measured pair.
#ifndef OVIMAR_TOOLS_GATES_H
#define OVIMAR_TOOLS_GATES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

struct gate_set {
    std::optional<uint64_t> max_diff_pixels;
    std::optional<double> max_diff_ratio;  // differing pixels / total pixels, 0 to 1
    std::optional<double> min_similarity;  // percent
    std::optional<double> min_perceptual;  // percent
    bool fail_on_size_change = false;

    bool any_measure_gate() const {
        return max_diff_pixels || max_diff_ratio || min_similarity || min_perceptual;
    }
};

// What a gate found: its name (without the leading dashes), its limit and
// the measured value (1 and 1 for the size gate).
struct gate_miss {
    std::string gate;
    double limit;
    double value;
};

// The figures a gate looks at.
struct pair_figures {
    float similarity = 0;
    uint64_t different_pixels = 0, total_pixels = 0;
    std::optional<float> perceptual;
    bool size_changed = false;
};

std::vector<gate_miss> check_gates(const gate_set &gates, const pair_figures &figures);

// One line naming the gate and both values, e.g.
// "--max-diff-pixels 0 failed: 10 pixels differ".
std::string describe_miss(const gate_miss &miss);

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
bool read_gate_options(const gate_options &options, gate_set *gates, std::string *error);

// Compare and batch fail on any differing pixel unless a measuring gate is
// given: a visual-regression check that passes changed images by default
// would hide the changes it exists to catch.
void apply_default_gate(gate_set *gates);

#endif
