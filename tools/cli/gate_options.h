// The gate options (--max-diff-pixels, --max-diff-ratio, --min-similarity,
// --min-perceptual, --fail-on-size-change) of the subcommands, and their
// values read into the gates.
#ifndef OVIMAR_TOOLS_CLI_GATE_OPTIONS_H
#define OVIMAR_TOOLS_CLI_GATE_OPTIONS_H

#include <string>

#include "report/model.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// The gate options of one subcommand. Each flag bit adds one option.
enum gate_option_bits : unsigned {
    GATE_MAX_DIFF_PIXELS = 1,
    GATE_MAX_DIFF_RATIO = 2,
    GATE_MIN_SIMILARITY = 4,
    GATE_MIN_PERCEPTUAL = 8,
    GATE_SIZE_CHANGE = 16,
    GATE_ALL = 31,
    // With GATE_SIZE_CHANGE: a size change fails unless --allow-size-change
    // (compare and batch); without it --fail-on-size-change is opt-in.
    GATE_SIZE_CHANGE_FAILS = 32,
    // --threshold and --antialiasing (compare and batch): which pixels
    // count. (With GATE_SIZE_CHANGE_FAILS, --allow-size-change also takes
    // =pad: on what canvas.)
    GATE_PIXEL_RULE = 64,
};

struct gate_options {
    std::string max_diff_pixels, max_diff_ratio, min_similarity, min_perceptual;
    bool fail_on_size_change = false, size_change_fails = false;
    std::string allow_size_change;  // "resize" for a bare --allow-size-change, "pad", or empty
    std::string threshold, antialiasing;
    CLI::Option *max_diff_pixels_opt = nullptr, *max_diff_ratio_opt = nullptr,
                *min_similarity_opt = nullptr, *min_perceptual_opt = nullptr,
                *threshold_opt = nullptr, *antialiasing_opt = nullptr;
};

struct pair_rule;

void add_gate_options(CLI::App *command, gate_options *options, unsigned which);

// Checks and converts the values given; false with a message naming the
// option when one is malformed or out of range.
bool read_gate_options(const gate_options &options, batch_gates *gates, std::string *error);

// The pixel rule the options choose (--threshold, --antialiasing,
// --allow-size-change=pad); false with a usage message when they are
// malformed or do not go together.
bool read_pixel_rule(const gate_options &options, pair_rule *rule, std::string *error);

// The help text on how pixels are counted, for compare and batch.
extern const char kPixelRuleHelp[];

#endif
