/*
 * Holds the steps the two-image subcommands share before they compare anything. add_pair_options
 * binds the paths, the gates and the pixel limit to the parser; after parsing, open_pair converts
 * the values, then opens both inputs and checks their size. A bad option is therefore reported
 * before any input is opened.
 */
#include "cli/pair_options.h"

#include <CLI/CLI.hpp>

#include "cli/args.h"
#include "pair/output.h"

void add_max_pixels_option(CLI::App *cmd, std::string *value, CLI::Option **option) {
    *option = cmd->add_option("--max-pixels", *value,
                              "Refuse an input whose header declares more than N pixels, before decoding it "
                              "(default 268435456, 16384 x 16384; 0: no limit)")
                  ->type_name("N");
}

void add_pair_options(CLI::App *cmd, pair_options *o, unsigned gates) {
    cmd->add_option("A", o->a, "The expected image (its size is the canvas); - reads standard input")
        ->required()
        ->type_name("");
    cmd->add_option("B", o->b, "The actual image; - reads standard input")->required()->type_name("");
    add_gate_options(cmd, &o->gates, gates);
    add_max_pixels_option(cmd, &o->max_pixels, &o->max_pixels_opt);
}

// A null option counts as not given, so the default limit applies.
bool read_max_pixels(const CLI::Option *option, const std::string &value, pixel_limit *out, std::string *error) {
    *out = pixel_limit{};
    if (!option || !option->count()) return true;
    uint64_t n;
    if (!parse_count("--max-pixels", value, 0, UINT64_MAX, &n, error)) return false;
    out->given = true;
    // Zero clears max, meaning no limit, while given stays true to set it apart from the default.
    if (n == 0) out->max.reset();
    else out->max = n;
    return true;
}

bool open_pair(const std::string &command, const pair_options &o, batch_gates *gates, pair_inputs *pair) {
    std::string error;
    pixel_limit max_pixels;
    if (!read_gate_options(o.gates, gates, &error) || !read_max_pixels(o.max_pixels_opt, o.max_pixels, &max_pixels, &error)) {
        print_usage_error(error, command);
        return false;
    }
    // Standard input can be consumed only once, so it cannot supply both images.
    if (o.a == "-" && o.b == "-") {
        print_usage_error("standard input (-) can stand for one of the images only", command);
        return false;
    }
    // Both inputs are opened before either limit is checked: if B cannot be opened, that is
    // reported even when A is too large.
    if (!open_input(o.a, &pair->a, &error) || !open_input(o.b, &pair->b, &error) ||
        !check_max_pixels(pair->a, max_pixels, &error) || !check_max_pixels(pair->b, max_pixels, &error)) {
        print_error(error);
        return false;
    }
    return true;
}
