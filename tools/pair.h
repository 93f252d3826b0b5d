// What every two-image subcommand does before and around its library calls:
// the --max-pixels option, opening both inputs, the size-change warning.
#ifndef OVIMAR_TOOLS_PAIR_H
#define OVIMAR_TOOLS_PAIR_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gates.h"
#include "inputs.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

// The options every two-image subcommand has: the two paths, --max-pixels
// and a set of gates.
struct pair_options {
    std::string a, b;
    std::string max_pixels;
    CLI::Option *max_pixels_opt = nullptr;
    gate_options gates;
};

void add_pair_options(CLI::App *command, pair_options *options, unsigned gates);
void add_max_pixels_option(CLI::App *command, std::string *value, CLI::Option **option);

// Converts --max-pixels; false with a message when malformed.
bool read_max_pixels(const CLI::Option *option, const std::string &value, std::optional<uint64_t> *out,
                     std::string *error);

struct pair_inputs {
    input_file a, b;
    std::vector<const input_file *> list() const { return {&a, &b}; }
    bool size_changed() const { return sizes_differ(a, b); }
    // A library message with the user's names for spooled inputs.
    std::string library_error(const std::string &message) const { return with_shown_names(message, list()); }
};

// Reads the options, opens both inputs and applies --max-pixels. On
// failure prints the message and returns false (the exit status is then
// EXIT_ERROR).
bool open_pair(const std::string &command, const pair_options &options, batch_gates *gates, pair_inputs *pair);

// Warns on standard error when both sizes are known and differ.
void warn_on_size_change(const pair_inputs &pair, bool resized);

#endif
