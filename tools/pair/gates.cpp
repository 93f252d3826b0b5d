/*
 * Compares a measured pair's figures with the limits that are set and turns each failed gate into
 * one printable line. check_gates records a gate's name, limit and value, and describe_miss picks
 * its wording by that name, so both must use the same strings. For a run without measuring gates
 * to fail on differing pixels, apply_default_gate has to run before check_gates.
 */
#include "pair/gates.h"

#include <cstdio>

#include "pair/output.h"

std::vector<gate_failure> check_gates(const batch_gates &gates, const pair_measure &f, bool size_changed) {
    std::vector<gate_failure> misses;
    // The pixel gates count what the run's rule counts, outside the masks;
    // the ratio still divides by every pixel of the canvas.
    const uint64_t differing = f.counted_pixels;
    // The test is for a limit being present, not for its value, so a limit of 0 is active: one
    // counted pixel gives 1 > 0 and fails. A count equal to the limit passes.
    if (gates.max_diff_pixels && differing > *gates.max_diff_pixels)
        misses.push_back({"max-diff-pixels", double(*gates.max_diff_pixels), double(differing)});
    if (gates.max_diff_ratio) {
        // An empty canvas gets ratio 0 instead of a division by zero. With 10 counted pixels of
        // 1000 the ratio is 0.01, which fails a limit of 0.005.
        double ratio = f.total_pixels ? double(differing) / double(f.total_pixels) : 0.0;
        if (ratio > *gates.max_diff_ratio) misses.push_back({"max-diff-ratio", *gates.max_diff_ratio, ratio});
    }
    // Percentages are compared in the library's single precision, so a limit
    // copied from the printed value (nine digits give back the float) passes.
    if (gates.min_similarity && f.similarity_known && f.similarity < float(*gates.min_similarity))
        misses.push_back({"min-similarity", *gates.min_similarity,
                          f.similarity_exact ? double(f.similarity) : two_decimal_value(f.similarity)});
    // Like an unknown similarity above, an absent perceptual figure skips its gate instead of
    // failing it.
    if (gates.min_perceptual && f.perceptual && *f.perceptual < float(*gates.min_perceptual))
        misses.push_back({"min-perceptual", *gates.min_perceptual, double(*f.perceptual)});
    if (gates.fail_on_size_change && size_changed) misses.push_back({"fail-on-size-change", 1, 1});
    return misses;
}

std::string describe_miss(const gate_failure &m) {
    char buf[256];
    if (m.gate == "max-diff-pixels")
        snprintf(buf, sizeof buf, "--max-diff-pixels %.0f failed: %.0f %s", m.limit, m.value,
                 m.value == 1 ? "pixel differs" : "pixels differ");
    else if (m.gate == "max-diff-ratio")
        snprintf(buf, sizeof buf, "--max-diff-ratio %.9g failed: the differing-pixel ratio is %.9g", m.limit, m.value);
    else if (m.gate == "min-similarity")
        snprintf(buf, sizeof buf, "--min-similarity %.9g failed: the similarity is %.9g", m.limit, m.value);
    else if (m.gate == "min-perceptual")
        snprintf(buf, sizeof buf, "--min-perceptual %.9g failed: the perceptual similarity is %.9g", m.limit, m.value);
    else if (m.gate == "fail-on-size-change")
        snprintf(buf, sizeof buf, "--fail-on-size-change failed: the images differ in size");
    else if (m.gate == "fail-on-new")
        snprintf(buf, sizeof buf,
                 "--fail-on-new failed: the image has no expected counterpart (--update accepts it as the "
                 "baseline; --allow-new passes new images)");
    else if (m.gate == "fail-on-missing")
        snprintf(buf, sizeof buf,
                 "--fail-on-missing failed: the expected image has no actual counterpart (--update "
                 "--update-delete removes it from the baseline; --allow-missing passes missing images)");
    else
        snprintf(buf, sizeof buf, "--%s failed", m.gate.c_str());
    return buf;
}

// The size gate is not among these, so a run given only that one still receives the zero-pixel
// limit from apply_default_gate.
bool any_measure_gate(const batch_gates &g) {
    return g.max_diff_pixels || g.max_diff_ratio || g.min_similarity || g.min_perceptual;
}

void apply_default_gate(batch_gates *g) {
    if (!any_measure_gate(*g)) g->max_diff_pixels = 0;
}
