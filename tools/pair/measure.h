// Measuring one pair of images through the library's calls.
#ifndef OVIMAR_TOOLS_PAIR_MEASURE_H
#define OVIMAR_TOOLS_PAIR_MEASURE_H

#include <cstdint>
#include <optional>
#include <string>

struct pair_measure {
    bool identical = false;
    float similarity = 0;          // as ovimar_similarity returns it, or the two-decimal figure
    bool similarity_exact = true;  // false: similarity is the statistics text's two-decimal figure
    uint64_t different_pixels = 0, total_pixels = 0;
    std::optional<float> perceptual;
    // With masks: the differing pixels outside them (what the pixel gates use).
    std::optional<uint64_t> different_pixels_outside_masks;
};

// What the similarity is needed for.
struct similarity_need {
    bool exact = false;                  // always the exact float (--exact-similarity)
    std::optional<double> gate_limit;    // a --min-similarity limit to decide
};

// Whether the two-decimal similarity figure decides a --min-similarity
// limit: the figure s2 stands for some float within [s2 - 0.005, s2 +
// 0.005] (printf rounds to nearest), and the gate fails when the float is
// below float(limit). When float(limit) lies outside that interval (with a
// margin far wider than a float's step near 100), every float the figure
// can stand for gets the same decision and the exact value is not needed.
bool two_decimals_decide(double two_decimal, double limit);

// The pixel figures (and the perceptual similarity when asked for) of the
// pair a, b. One ovimar_stats call gives the counts and the two-decimal
// similarity; a pair it finds identical needs nothing more (similarity 100,
// perceptual 100, by the library's invariants). The exact similarity takes
// an ovimar_similarity call, made only when need asks for it or the
// two-decimal figure cannot decide the gate; otherwise similarity is that
// figure and similarity_exact is false. false with the library's message
// on failure. stats_text, when given, receives the library's statistics
// line.
bool measure_pair(const std::string &a, const std::string &b, const similarity_need &need, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text = nullptr);

// The library's perceptual similarity alone.
bool measure_perceptual(const std::string &a, const std::string &b, float *out, std::string *error);

#endif
