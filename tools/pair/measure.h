// Measuring one pair of images through the library's engine: each file
// decoded once, the figures those of the library's calls.
#ifndef OVIMAR_TOOLS_PAIR_MEASURE_H
#define OVIMAR_TOOLS_PAIR_MEASURE_H

#include <cstdint>
#include <optional>
#include <string>

struct pair_measure {
    bool identical = false;
    float similarity = 0;          // as ovimar_similarity returns it, or the two-decimal figure
    bool similarity_exact = true;  // false: similarity is the statistics text's two-decimal figure
    bool similarity_known = true;  // false on a padded canvas, where no similarity is measured
    uint64_t different_pixels = 0, total_pixels = 0;  // the library's match rule
    std::optional<float> perceptual;
    // With masks: the counted pixels outside them.
    std::optional<uint64_t> different_pixels_outside_masks;
    // The pixel rule of the run and what it counted: the pixels the pixel
    // gates use (outside the masks), and those left out as anti-aliasing.
    std::optional<double> threshold;
    bool ignore_antialiasing = false;
    uint64_t counted_pixels = 0;
    uint64_t antialiased_pixels = 0;
    bool padded = false;  // compared on a canvas of the larger size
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

// Turns an exact similarity into the two-decimal figure of the statistics
// text when need allows it (the figure decides the gate and the exact float
// is not asked for), as every record of a run shows it.
void apply_similarity_need(const similarity_need &need, pair_measure *m);

// The library's figures of the pair a, b (and the perceptual similarity
// when asked for), from one load of both files: the counts, the similarity
// (the two-decimal figure of the statistics text unless need asks for the
// exact float or the figure cannot decide the gate; similarity_exact says
// which) and counted_pixels = different_pixels. false with the library's
// message on failure. stats_text, when given, receives the library's
// statistics line.
bool measure_pair(const std::string &a, const std::string &b, const similarity_need &need, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text = nullptr);

// The library's perceptual similarity alone.
bool measure_perceptual(const std::string &a, const std::string &b, float *out, std::string *error);

// Whether the file decodes as an image (read and decoded once). false with
// the library's message. With thumbnail, the report list's thumbnail of the
// whole image is made from the decoded pixels (left empty when it cannot be).
bool decodes_as_image(const std::string &path, std::string *error, std::string *thumbnail = nullptr);

// The library's similarity alone.
bool measure_similarity(const std::string &a, const std::string &b, float *out, std::string *error);

#endif
