// What every two-image subcommand does before its library calls: the two
// paths, the --max-pixels option and the gates, read and checked, and both
// inputs opened.
#ifndef OVIMAR_TOOLS_CLI_PAIR_OPTIONS_H
#define OVIMAR_TOOLS_CLI_PAIR_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>

#include "cli/gate_options.h"
#include "pair/pair.h"
#include "report/model.h"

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

// Converts --max-pixels (the default limit when it is not given, none for
// 0); false with a message when malformed.
bool read_max_pixels(const CLI::Option *option, const std::string &value, pixel_limit *out, std::string *error);

// Reads the options, opens both inputs and applies --max-pixels. On
// failure prints the message and returns false (the exit status is then
// EXIT_ERROR).
bool open_pair(const std::string &command, const pair_options &options, batch_gates *gates, pair_inputs *pair);

#endif
