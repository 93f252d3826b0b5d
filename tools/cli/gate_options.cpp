/*
 * Registers the gate options a subcommand asks for and later turns their text into batch_gates.
 * The two halves meet in gate_options: add_gate_options binds its strings, flags and option
 * pointers to the parser, and read_gate_options looks at them once parsing is done. Values stay
 * text until then, so a malformed number is reported through the error string with the option's
 * name.
 */
#include "cli/gate_options.h"

#include <CLI/CLI.hpp>

#include <cinttypes>

#include "cli/args.h"

// The bits in which select the options: 17 (1 + 16) adds --max-diff-pixels and the opt-in size
// flag. The pointer of an option left out stays null, which read_gate_options relies on. The
// parser keeps references into *o, so o must outlive the parse.
void add_gate_options(CLI::App *cmd, gate_options *o, unsigned which) {
    if (which & GATE_MAX_DIFF_PIXELS)
        o->max_diff_pixels_opt = cmd->add_option("--max-diff-pixels", o->max_diff_pixels,
                                                 "Fail when more than N pixels differ")
                                     ->type_name("N");
    if (which & GATE_MAX_DIFF_RATIO)
        o->max_diff_ratio_opt = cmd->add_option("--max-diff-ratio", o->max_diff_ratio,
                                                "Fail when differing pixels / total pixels exceeds R (0 to 1)")
                                    ->type_name("R");
    if (which & GATE_MIN_SIMILARITY)
        o->min_similarity_opt = cmd->add_option("--min-similarity", o->min_similarity,
                                                "Fail when the similarity is below P (0 to 100)")
                                    ->type_name("P");
    if (which & GATE_MIN_PERCEPTUAL)
        o->min_perceptual_opt = cmd->add_option("--min-perceptual", o->min_perceptual,
                                                "Fail when the perceptual similarity is below P (0 to 100)")
                                    ->type_name("P");
    // Stored because read_gate_options does not see the bits and needs to know which default
    // applies.
    o->size_change_fails = (which & GATE_SIZE_CHANGE_FAILS) != 0;
    if ((which & GATE_SIZE_CHANGE) && o->size_change_fails) {
        cmd->add_flag("--fail-on-size-change", o->fail_on_size_change,
                      "Fail when the two images differ in size (the default)");
        cmd->add_flag("--allow-size-change", o->allow_size_change,
                      "Compare images of different sizes on the first image's canvas instead of failing");
    } else if (which & GATE_SIZE_CHANGE) {
        cmd->add_flag("--fail-on-size-change", o->fail_on_size_change, "Fail when the two images differ in size");
    }
}

// Use *g only when this returns true: a later option can fail after earlier ones were stored.
bool read_gate_options(const gate_options &o, batch_gates *g, std::string *error) {
    *g = batch_gates{};
    // The count separates an option that was given from one left out, so a limit of 0 still sets a
    // gate.
    if (o.max_diff_pixels_opt && o.max_diff_pixels_opt->count()) {
        uint64_t n;
        if (!parse_count("--max-diff-pixels", o.max_diff_pixels, 0, UINT64_MAX, &n, error)) return false;
        g->max_diff_pixels = n;
    }
    double v;
    if (o.max_diff_ratio_opt && o.max_diff_ratio_opt->count()) {
        if (!parse_number("--max-diff-ratio", o.max_diff_ratio, 0, 1, &v, error)) return false;
        g->max_diff_ratio = v;
    }
    if (o.min_similarity_opt && o.min_similarity_opt->count()) {
        if (!parse_number("--min-similarity", o.min_similarity, 0, 100, &v, error)) return false;
        g->min_similarity = v;
    }
    if (o.min_perceptual_opt && o.min_perceptual_opt->count()) {
        if (!parse_number("--min-perceptual", o.min_perceptual, 0, 100, &v, error)) return false;
        g->min_perceptual = v;
    }
    if (o.size_change_fails) {
        // Contradictory flags are refused instead of letting one win.
        if (o.allow_size_change && o.fail_on_size_change) {
            *error = "give --allow-size-change or --fail-on-size-change, not both";
            return false;
        }
        // Neither flag gives true, as does --fail-on-size-change; only --allow-size-change gives
        // false.
        g->fail_on_size_change = !o.allow_size_change;
    } else {
        g->fail_on_size_change = o.fail_on_size_change;
    }
    return true;
}
