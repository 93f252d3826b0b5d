/*
 * Registers the gate and pixel rule options on a subcommand and, once the command line is parsed,
 * turns their text into the values used for judging. add_gate_options binds the strings in
 * gate_options and keeps a CLI::Option pointer for the options that take a number or a mode; a
 * null pointer means the subcommand does not offer that option, and count() tells whether the user
 * gave it. Both read functions depend on that state, so they must run after the parse.
 * --allow-size-change feeds both: read_gate_options checks its spelling, while read_pixel_rule
 * only looks for pad.
 */
#include "cli/gate_options.h"

#include <CLI/CLI.hpp>

#include <cinttypes>

#include "cli/args.h"
#include "pair/judge.h"

const char kPixelRuleHelp[] =
    "Which pixels differ: by default two pixels differ when one of their red, green, blue or\n"
    "alpha values differs by 3 or more (the library's rule, exact). --threshold T (0 to 1) counts\n"
    "instead the pixels whose YIQ colour distance exceeds T, on the scale of pixelmatch,\n"
    "Playwright and odiff (0.1 passes a drift of a few levels; --threshold 0 counts any change,\n"
    "even of 1 level, unlike the default rule; semi-transparent pixels are blended with white).\n"
    "With --threshold, pixels over it that are anti-aliasing in either image are left out\n"
    "(--antialiasing ignore, the default, as pixelmatch, Playwright and jest-image-snapshot do)\n"
    "or counted (--antialiasing count); they are yellow in the difference image. The gates,\n"
    "regions, overlay and counted_pixels follow the chosen rule; similarity and\n"
    "different_pixels stay the library's exact figures.\n"
    "--allow-size-change (=resize) compares on A's canvas, B resized to it; --allow-size-change=pad\n"
    "compares on a canvas of the larger width and height, the padding counted as differing\n"
    "(no similarity is measured then).\n";

// CLI11 keeps references to the strings in o, so o must stay at the same address until parsing is
// over. Pointers for bits missing from which are left untouched, hence null in a fresh
// gate_options.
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
    // Stored because read_gate_options does not receive the bits, yet must know whether a size
    // change fails by default.
    o->size_change_fails = (which & GATE_SIZE_CHANGE_FAILS) != 0;
    if ((which & GATE_SIZE_CHANGE) && o->size_change_fails) {
        cmd->add_flag("--fail-on-size-change", o->fail_on_size_change,
                      "Fail when the two images differ in size (the default)");
        // The {resize} suffix is the value CLI11 stores for the bare flag, while =pad stores
        // "pad". The string stays empty when the flag is absent, and the readers rely on that to
        // tell the cases apart.
        cmd->add_flag("--allow-size-change{resize}", o->allow_size_change,
                      "Compare images of different sizes instead of failing: =resize (the default) on the "
                      "first image's canvas, =pad on the larger canvas, the padding differing")
            ->type_name("[=resize|pad]");
    } else if (which & GATE_SIZE_CHANGE) {
        cmd->add_flag("--fail-on-size-change", o->fail_on_size_change, "Fail when the two images differ in size");
    }
    if (which & GATE_PIXEL_RULE) {
        o->threshold_opt = cmd->add_option("--threshold", o->threshold,
                                           "Count pixels whose YIQ colour distance exceeds T (0 to 1) instead of "
                                           "the exact rule (see below)")
                               ->type_name("T");
        o->antialiasing_opt = cmd->add_option("--antialiasing", o->antialiasing,
                                              "With --threshold: ignore (the default) or count anti-aliased pixels")
                                  ->type_name("ignore|count");
    }
}

// The rule is reset first and filled step by step, so it may be half set when false is returned;
// use it only on true.
bool read_pixel_rule(const gate_options &o, pair_rule *rule, std::string *error) {
    *rule = pair_rule{};
    if (o.threshold_opt && o.threshold_opt->count()) {
        double t;
        if (!parse_number("--threshold", o.threshold, 0, 1, &t, error)) return false;
        rule->threshold = t;
    }
    if (o.antialiasing_opt && o.antialiasing_opt->count()) {
        if (o.antialiasing != "ignore" && o.antialiasing != "count") {
            *error = "--antialiasing: '" + o.antialiasing + "' is not ignore or count";
            return false;
        }
        // Has to follow the threshold block, because it looks at the value stored there. The order
        // of the two options on the command line therefore does not matter.
        if (!rule->threshold) {
            *error = "--antialiasing needs --threshold T: the default rule (a channel differs by 3 or more) "
                     "has no anti-aliasing detection";
            return false;
        }
        rule->ignore_antialiasing = o.antialiasing == "ignore";
    }
    // Any text but "pad" gives false here without an error, a misspelling included;
    // read_gate_options is the one that refuses it.
    rule->pad = o.allow_size_change == "pad";
    return true;
}

// Resets the gates, then sets those whose option was given, so the others keep the defaults of
// batch_gates. As with the pixel rule, the result is only complete on true.
bool read_gate_options(const gate_options &o, batch_gates *g, std::string *error) {
    *g = batch_gates{};
    if (o.max_diff_pixels_opt && o.max_diff_pixels_opt->count()) {
        uint64_t n;
        // A limit of 0 is a real gate, not "off": one differing pixel then exceeds it.
        if (!parse_count("--max-diff-pixels", o.max_diff_pixels, 0, UINT64_MAX, &n, error)) return false;
        g->max_diff_pixels = n;
    }
    // Scratch for the three decimal gates, whose scales differ: allowing 1% of the pixels to
    // differ is --max-diff-ratio 0.01, but requiring 99% similarity is --min-similarity 99.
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
        // The flag accepts free text after the '=', so a value such as =crop gets as far as this
        // check.
        if (!o.allow_size_change.empty() && o.allow_size_change != "resize" && o.allow_size_change != "pad") {
            *error = "--allow-size-change: '" + o.allow_size_change + "' is not resize or pad";
            return false;
        }
        if (!o.allow_size_change.empty() && o.fail_on_size_change) {
            *error = "give --allow-size-change or --fail-on-size-change, not both";
            return false;
        }
        if (o.allow_size_change == "pad" && o.min_similarity_opt && o.min_similarity_opt->count()) {
            *error = "--min-similarity cannot be combined with --allow-size-change=pad: no similarity is measured "
                     "on a padded canvas; use --max-diff-pixels or --max-diff-ratio";
            return false;
        }
        // With neither flag the string is empty and the gate is on; --allow-size-change stores
        // "resize" and turns it off. --fail-on-size-change alone just restates the default.
        g->fail_on_size_change = o.allow_size_change.empty();
    } else {
        g->fail_on_size_change = o.fail_on_size_change;
    }
    return true;
}
