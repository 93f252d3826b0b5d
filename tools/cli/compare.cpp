// ovimar compare A B: the one call a CI step needs. Measures the pair,
// applies the gates, writes the difference image when asked, prints one line
// (or one JSON object) and exits 0, 1 or 2.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/pair_options.h"
#include "pair/diff_output.h"
#include "pair/gates.h"
#include "pair/judge.h"
#include "pair/measure.h"
#include "pair/output.h"
#include "pair/pair.h"
#include "pair/regions.h"
#include "report/paths.h"

namespace {

// Filled in by the parser and read by run_compare afterwards. The strings and flags hold the
// values; the three option pointers are kept so that run_compare can ask count() whether an option
// was given at all, which a default such as "horizontal" cannot show. The pointers belong to the
// subcommand and are set in add_compare_command.
struct compare_options {
    pair_options pair;
    bool json = false, perceptual = false, diff_on_failure = false, exact_similarity = false;
    std::string diff, composite, composite_layout = "horizontal";
    std::vector<std::string> masks;
    CLI::Option *diff_opt = nullptr, *composite_opt = nullptr, *composite_layout_opt = nullptr;
};

using ojson = nlohmann::ordered_json;

// An unknown size becomes JSON null, so a reader can tell it from a real width and height.
ojson size_json(const header_size &s) {
    if (!s.known) return nullptr;
    return ojson::array({s.width, s.height});
}

// Used for masks, the bounding box and the regions alike; json_line adds "pixels" to the object
// for a region. A key renamed here changes all three.
ojson rect_json(const pixel_rect &r) {
    ojson j = ojson::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["width"] = r.width;
    j["height"] = r.height;
    return j;
}

ojson miss_json(const gate_failure &m) {
    ojson j = ojson::object();
    j["gate"] = m.gate;
    // A pixel count is cast to an integer because the JSON library dumps a floating-point 12 as
    // 12.0. A size change has no measured amount, so its limit and value are both a fixed 1. The
    // remaining gates keep their figures as they are.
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

// What compare found, for its line or its JSON object.
struct compare_result {
    // Filled in stages by run_compare: the measurement first, then the masks and gate results,
    // then the written files, and the changes last. The two path pointers point into the
    // compare_options that run_compare was given, so those options must outlive this result; null
    // means that no file was written.
    pair_measure m;
    bool passed = false;
    std::vector<gate_failure> misses;
    std::vector<pixel_rect> masks;          // clipped; empty when none apply
    std::optional<change_map> changes;      // for a failed pair, or a differing pair with masks
    const std::string *diff_written = nullptr;
    bool composite_asked = false;  // --composite: composite_image is in the JSON
    const std::string *composite_written = nullptr;
};

std::string json_line(const pair_inputs &p, const compare_result &r) {
    const pair_measure &m = r.m;
    // An ordered object, so the keys come out in the order they are assigned below; moving a line
    // moves its key. Some keys appear only when they apply, others are always present and null
    // when there is nothing to say.
    ojson j;
    j["status"] = r.passed ? "passed" : "failed";
    // Names that are not valid UTF-8 are written with %XX escapes, as in
    // the batch report, and path_escaped says so.
    bool escaped_a = false, escaped_b = false, escaped_diff = false;
    // dump() throws on a string that is not valid UTF-8, so every path has to go through
    // escape_path before it enters the object.
    j["expected"] = escape_path(p.a.shown, &escaped_a);
    j["actual"] = escape_path(p.b.shown, &escaped_b);
    j["identical"] = m.identical;
    // Three cases: unknown gives null, exact gives the plain number, and a rounded figure is
    // marked with similarity_exact false. That key is left out in the first two cases.
    if (!m.similarity_known) {
        j["similarity"] = nullptr;
    } else if (m.similarity_exact) {
        j["similarity"] = m.similarity;
    } else {
        j["similarity"] = two_decimal_value(m.similarity);
        j["similarity_exact"] = false;
    }
    j["different_pixels"] = m.different_pixels;
    if (m.different_pixels_outside_masks) j["different_pixels_outside_masks"] = *m.different_pixels_outside_masks;
    j["total_pixels"] = m.total_pixels;
    // Built from different_pixels, not from counted_pixels as in summary_line. With 50 differing
    // and 10 counted of 1000 pixels, this is 0.05 while the text line's ratio comes from 0.01. A
    // total of zero gives 0.0 instead of a division by zero.
    j["diff_ratio"] = m.total_pixels ? double(m.different_pixels) / double(m.total_pixels) : 0.0;
    // The test is for presence, so a threshold of 0 is still written as a number. The
    // anti-aliasing mode is reported only together with a threshold and is null without one.
    if (m.threshold) j["threshold"] = *m.threshold;
    else j["threshold"] = nullptr;
    if (m.threshold) j["antialiasing"] = m.ignore_antialiasing ? "ignore" : "count";
    else j["antialiasing"] = nullptr;
    j["counted_pixels"] = m.counted_pixels;
    j["antialiased_pixels"] = m.antialiased_pixels;
    j["padded"] = m.padded;
    if (m.perceptual) j["perceptual"] = *m.perceptual;
    else j["perceptual"] = nullptr;
    j["expected_size"] = size_json(p.a.size);
    j["actual_size"] = size_json(p.b.size);
    j["size_changed"] = p.size_changed();
    // Assigned before the loop so that a passed pair has an empty array here, not a missing key.
    j["failures"] = ojson::array();
    for (const gate_failure &miss : r.misses) j["failures"].push_back(miss_json(miss));
    if (!r.masks.empty()) {
        j["masks"] = ojson::array();
        for (const pixel_rect &mr : r.masks) j["masks"].push_back(rect_json(mr));
    }
    if (r.changes) {
        // ojson(nullptr) gives both arms of the conditional the same type; a change map without a
        // bounding box yields null.
        j["bounding_box"] = r.changes->bounding_box ? rect_json(*r.changes->bounding_box) : ojson(nullptr);
        j["regions"] = ojson::array();
        for (const change_region &g : r.changes->regions) {
            ojson gj = rect_json(g.box);
            gj["pixels"] = g.pixels;
            j["regions"].push_back(std::move(gj));
        }
        j["regions_total"] = r.changes->regions_total;
    }
    if (r.diff_written) j["diff_image"] = escape_path(*r.diff_written, &escaped_diff);
    else j["diff_image"] = nullptr;
    // Unlike diff_image, this key exists only when --composite was given. It is null when
    // --diff-on-failure held the file back because the pair passed.
    if (r.composite_asked) {
        if (r.composite_written) j["composite_image"] = escape_path(*r.composite_written, &escaped_diff);
        else j["composite_image"] = nullptr;
    }
    j["path_escaped"] = escaped_a || escaped_b || escaped_diff;
    return j.dump();
}

std::string box_text(const pixel_rect &b) {
    // Size first, then position: the reverse of the order that --mask reads.
    return std::to_string(b.width) + "x" + std::to_string(b.height) + " at " + std::to_string(b.x) + "," +
           std::to_string(b.y);
}

std::string pixels_text(uint64_t n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); }

// The line leads with what the gates counted, under the run's rule; the
// library's exact figures follow.
std::string summary_line(const pair_inputs &p, const compare_result &r) {
    const pair_measure &m = r.m;
    std::string line = r.passed ? "PASS " : "FAIL ";
    // The verb follows the counted number, not the total: "1 of 400 pixels differs", but "0 of 400
    // pixels differ".
    line += std::to_string(m.counted_pixels) + " of " + std::to_string(m.total_pixels) +
            (m.counted_pixels == 1 ? " pixels differs" : " pixels differ");
    if (m.threshold) line += " at threshold " + ratio_text(*m.threshold);
    if (m.different_pixels_outside_masks) line += " outside the masks";
    line += " (ratio " + ratio_text(m.total_pixels ? double(m.counted_pixels) / double(m.total_pixels) : 0.0) + ")";
    if (m.ignore_antialiasing) line += ", " + pixels_text(m.antialiased_pixels) + " of anti-aliasing ignored";
    // The exact figure is added only when the leading count may differ from it. A threshold takes
    // precedence over masks here. With masks alone, 0 counted and 40 differing, the line starts
    // with 0 and later says "40 in all".
    if (m.threshold) {
        line += ", " + std::to_string(m.different_pixels) + " by 3 levels or more";
    } else if (m.different_pixels_outside_masks) {
        line += ", " + std::to_string(m.different_pixels) + " in all";
    }
    if (m.similarity_known) line += ", similarity " + similarity_text(m);
    if (m.perceptual) line += ", perceptual " + percent_text(*m.perceptual);
    line += ", " + size_text(p.a.size) + " vs " + size_text(p.b.size);
    if (m.padded) line += " (padded)";
    // The total guards front(), which must not be called on an empty list. The text calls the
    // first region the largest, so the list has to arrive with the largest first.
    if (r.changes && r.changes->regions_total > 0) {
        const change_region &largest = r.changes->regions.front();
        line += ", " + std::to_string(r.changes->regions_total) +
                (r.changes->regions_total == 1 ? " region, " : " regions, largest ") + box_text(largest.box);
    }
    if (r.diff_written) line += ", diff written to " + *r.diff_written;
    if (r.composite_written) line += ", composite written to " + *r.composite_written;
    return line;
}

// --mask X,Y,W,H: four whole numbers, the size 1 or more.
bool parse_mask(const std::string &text, pixel_rect *out, std::string *error) {
    int64_t v[4];
    size_t at = 0;
    bool ok = true;
    for (int i = 0; i < 4 && ok; i++) {
        // The first three numbers end at a comma and the fourth takes all the remaining text. In
        // "1,2,3,4,5" the fourth part is therefore "4,5", which the digit test below refuses.
        size_t comma = i < 3 ? text.find(',', at) : text.size();
        if (comma == std::string::npos) {
            ok = false;
            break;
        }
        std::string part = text.substr(at, comma - at);
        // One leading minus is allowed and must be followed by 1 to 10 digits. An empty part, a
        // lone "-", a plus sign or a space fails. The length limit also keeps std::stoll from
        // throwing, as ten digits fit in 64 bits.
        size_t digits = part.size() > 0 && part[0] == '-' ? 1 : 0;
        ok = part.size() > digits && part.size() - digits <= 10 &&
             part.find_first_not_of("0123456789", digits) == std::string::npos;
        if (ok) v[i] = std::stoll(part);
        at = comma + 1;
    }
    // ok is tested first because v is not fully set after an early exit. Ten digits can still
    // exceed 32 bits: 3000000000 gets through the loop and is refused here. Only the upper bound
    // of the sizes is tested, so that a negative one reaches the more specific message below.
    if (!ok || v[0] < -2147483647 || v[0] > 2147483647 || v[1] < -2147483647 || v[1] > 2147483647 ||
        v[2] > 2147483647 || v[3] > 2147483647) {
        *error = "--mask: '" + text + "' is not X,Y,WIDTH,HEIGHT (four whole numbers)";
        return false;
    }
    if (v[2] < 1 || v[3] < 1) {
        *error = "--mask: '" + text + "' has a zero or negative size (WIDTH and HEIGHT must be 1 or more)";
        return false;
    }
    *out = pixel_rect{v[0], v[1], v[2], v[3]};
    return true;
}

int run_compare(const compare_options &o) {
    // The steps run from cheap to costly: option conflicts, masks and the pixel rule before the
    // images are opened, output paths before the measurement, then gates, image files and the
    // printed result. An error at any step returns before the result is printed, so no PASS or
    // FAIL accompanies it.
    const char *cmd = "compare";
    const bool want_composite = o.composite_opt->count() > 0;
    if (o.diff_on_failure && !o.diff_opt->count() && !want_composite)
        return print_usage_error("--diff-on-failure needs --diff OUT", cmd);
    if (o.composite_layout_opt->count() && !want_composite)
        return print_usage_error("--composite-layout needs --composite OUT", cmd);
    if (want_composite && o.diff_opt->count() && o.composite == o.diff)
        return print_usage_error("--composite and --diff name the same file '" + o.diff + "'", cmd);
    std::vector<pixel_rect> masks;
    std::string error;
    for (const std::string &text : o.masks) {
        pixel_rect r;
        if (!parse_mask(text, &r, &error)) return print_usage_error(error, cmd);
        masks.push_back(r);
    }
    // Tests whether the gates were given, not their limits, so --min-similarity is refused with a
    // mask whatever its value. When both gates are given, the message names --min-similarity.
    if (!masks.empty() && (o.pair.gates.min_similarity_opt->count() || o.pair.gates.min_perceptual_opt->count()))
        return print_usage_error(std::string("--mask cannot be combined with ") +
                                     (o.pair.gates.min_similarity_opt->count() ? "--min-similarity" : "--min-perceptual") +
                                     ": the similarities are computed over the whole canvas and cannot leave the "
                                     "masks out; use --max-diff-pixels or --max-diff-ratio (with --threshold T for "
                                     "a colour tolerance)",
                                 cmd);
    pair_rule rule;
    if (!read_pixel_rule(o.pair.gates, &rule, &error)) return print_usage_error(error, cmd);
    batch_gates gates;
    pair_inputs p;
    if (!open_pair(cmd, o.pair, &gates, &p)) return EXIT_ERROR;
    // Comes after open_pair, which has been handed the same gates: the default stands in only when
    // no measuring gate was given, so the given ones must be known first.
    apply_default_gate(&gates);
    const bool want_diff = o.diff_opt->count() > 0;
    // Checked before measuring, and even with --diff-on-failure, so an unusable output is reported
    // whether or not the pair would have passed.
    if (want_diff && (!check_output(o.diff, p.list(), &error) || !check_diff_output(o.diff, p.a.size, &error)))
        return print_error(error);
    const bool vertical = o.composite_layout == "vertical";
    if (want_composite) {
        // Three canvases in a row or a column; the canvas is the first
        // image's, or with padding the larger width and height.
        header_size canvas = p.a.size;
        // Both sizes must be known to take the larger of each side. With padding, 100x50 and 80x70
        // give a canvas of 100x70, which is then tripled to 300x70 in a row or 100x210 in a
        // column.
        if (rule.pad && p.a.size.known && p.b.size.known) {
            canvas.width = std::max(p.a.size.width, p.b.size.width);
            canvas.height = std::max(p.a.size.height, p.b.size.height);
        }
        (vertical ? canvas.height : canvas.width) *= 3;
        if (!check_output(o.composite, p.list(), &error) ||
            !check_diff_output(o.composite, canvas, &error, "the composite image"))
            return print_error(error);
    }

    compare_result r;
    // Tells the measurement how precise the similarity must be: the flag demands the exact value,
    // and the gate's limit lets it see whether two decimals settle the matter.
    similarity_need need;
    need.exact = o.exact_similarity;
    need.gate_limit = gates.min_similarity;
    pair_judgement judged;
    // A perceptual gate needs its figure even when --perceptual was not given, so either one asks
    // for it.
    if (!judged.measure(p.a.path, p.b.path, rule, need, o.perceptual || gates.min_perceptual, masks, &r.m, &error))
        return print_error(p.library_error(error));
    warn_on_size_change(p, true, rule.pad);
    // The clipped masks, not the ones from the command line. If none of them applies the list is
    // empty, and the pair is then reported as one without masks.
    r.masks = judged.masks();

    r.misses = check_gates(gates, r.m, p.size_changed());
    r.passed = r.misses.empty();
    // The composite shows the first image too but is written after the difference image, so this
    // request comes before both writes.
    if (want_composite) judged.keep_first_image();
    // Without --diff-on-failure the image is written for a passed pair as well. This needs
    // r.passed, so the gates have to be checked first.
    if (want_diff && (!o.diff_on_failure || !r.passed)) {
        if (!write_diff(p, judged, o.diff, &error)) return print_error(error);
        r.diff_written = &o.diff;
    }
    r.composite_asked = want_composite;
    if (want_composite && (!o.diff_on_failure || !r.passed)) {
        if (!write_composite(p, judged, o.composite, vertical, &error)) return print_error(error);
        r.composite_written = &o.composite;
    }
    // A failed pair says where it changed, and so does a differing pair
    // with masks (what was left out shows in the regions).
    if (!r.passed || (!r.masks.empty() && r.m.counted_pixels + r.m.different_pixels > 0)) r.changes = judged.changes();
    // --json changes only the text; the failed gates are handed over separately, so the outcome
    // does not depend on the output format.
    return finish_pair_command(o.json ? json_line(p, r) : summary_line(p, r), r.misses);
}

}  // namespace

command add_compare_command(CLI::App &root) {
    // The parser writes into the fields of this object by address, so it must stay in place until
    // the command has run. Shared ownership lets it outlive this function.
    auto o = std::make_shared<compare_options>();
    CLI::App *cmd = root.add_subcommand("compare", "Compare two images against gates (the CI check)");
    // run_compare calls count() on the --min-similarity and --min-perceptual options without a
    // null test, so both gates must be registered here.
    add_pair_options(cmd, &o->pair, GATE_ALL | GATE_SIZE_CHANGE_FAILS | GATE_PIXEL_RULE);
    cmd->add_flag("--json", o->json, "Print one JSON object instead of the summary line");
    // Each --mask takes one argument, so image names that follow it are not swallowed, and
    // repeated ones are gathered in the vector. The text stays whole, commas included, until
    // parse_mask splits it.
    cmd->add_option("--mask", o->masks, "Leave the rectangle X,Y,WIDTH,HEIGHT out of the pixel gates (repeatable)")
        ->type_name("X,Y,W,H")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1);
    cmd->add_flag("--exact-similarity", o->exact_similarity,
                  "Always make the exact similarity call (else the two-decimal figure, when it decides the gates)");
    cmd->add_flag("--perceptual", o->perceptual, "Also compute the perceptual similarity");
    o->diff_opt = cmd->add_option("--diff", o->diff, "Write the difference image to OUT (.png, .jpg/.jpeg, .bmp)")
                      ->type_name("OUT");
    o->composite_opt = cmd->add_option("--composite", o->composite,
                                       "Write the first image, the difference image and the second image side by "
                                       "side to OUT (.png, .jpg/.jpeg, .bmp)")
                           ->type_name("OUT");
    // The membership check refuses any other word during the parse, so run_compare compares with
    // "vertical" only and treats the rest as horizontal.
    o->composite_layout_opt = cmd->add_option("--composite-layout", o->composite_layout,
                                              "With --composite: horizontal (the default) or vertical (stacked)")
                                  ->type_name("horizontal|vertical")
                                  ->check(CLI::IsMember({"horizontal", "vertical"}));
    cmd->add_flag("--diff-on-failure", o->diff_on_failure,
                  "With --diff or --composite: write them only when a gate fails");
    // The std::string is needed because two string literals or pointers cannot be joined with +.
    // The key list in this text repeats what json_line writes, so the two have to be changed
    // together.
    cmd->footer(std::string(
        "What fails by default, and what lets it pass:\n"
        "  a pixel differs    any measuring gate (--max-diff-pixels N, --max-diff-ratio R, ...);\n"
        "                     without one, as --max-diff-pixels 0\n"
        "  the sizes differ   --allow-size-change[=resize|pad]; default --fail-on-size-change\n"
        "\n") + kPixelRuleHelp + "\n" +
        "--mask rectangles leave their pixels out of --max-diff-pixels and --max-diff-ratio (the\n"
        "ratio still divides by all pixels); they cannot go with the similarity gates, which are\n"
        "computed over the whole canvas: use a pixel gate, with --threshold for a colour tolerance.\n"
        "\n"
        "Output: PASS or FAIL, the pixels the gates counted of the total and their ratio (at the\n"
        "threshold, outside the masks, with the anti-aliased pixels left out, as they apply), the\n"
        "library's similarity (two decimals unless the exact value was needed or\n"
        "--exact-similarity), the perceptual similarity when asked for, both sizes, and for a\n"
        "failed pair its regions (\"3 regions, largest 64x18 at 812,340\"). --json prints one\n"
        "object with status, expected, actual, identical, similarity (null when padded),\n"
        "similarity_exact (false when two decimals), different_pixels (the exact rule's),\n"
        "different_pixels_outside_masks, total_pixels, diff_ratio, threshold, antialiasing,\n"
        "counted_pixels (what the gates used), antialiased_pixels, padded, perceptual,\n"
        "expected_size, actual_size, size_changed, failures (gate, limit, value), masks,\n"
        "bounding_box, regions, regions_total, diff_image, composite_image (with --composite)\n"
        "and path_escaped (bytes that are not UTF-8 written %XX); on an error\n"
        "{\"status\":\"error\",\"error\":\"...\"}.\n"
        "\n"
        "Exit status: 0 every gate passed, 1 a gate failed (named on standard error), 2 error.");
    // The lambda holds its own reference to the options, which keeps them alive for as long as the
    // command exists. Call it only after parsing and while the root parser still exists, since
    // run_compare queries options that the parser owns.
    return {cmd, [o] { return run_compare(*o); }};
}
