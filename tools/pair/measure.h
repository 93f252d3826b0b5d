// Measuring one pair of images through the library's calls.
#ifndef OVIMAR_TOOLS_PAIR_MEASURE_H
#define OVIMAR_TOOLS_PAIR_MEASURE_H

#include <cstdint>
#include <optional>
#include <string>

struct pair_measure {
    bool identical = false;
    float similarity = 0;  // exactly as ovimar_similarity returns it
    uint64_t different_pixels = 0, total_pixels = 0;
    std::optional<float> perceptual;
};

// The pixel figures (and the perceptual similarity when asked for) of the
// pair a, b. One ovimar_stats call gives the counts; the exact similarity
// takes an ovimar_similarity call unless the images are identical (then it
// is 100, and the perceptual similarity 100, by the library's invariants).
// false with the library's message on failure. With exact_similarity
// false the similarity is left at 0 for a pair that is not identical (the
// counts alone are wanted); stats_text, when given, receives the library's
// statistics line.
bool measure_pair(const std::string &a, const std::string &b, bool exact_similarity, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text = nullptr);

// The library's perceptual similarity alone.
bool measure_perceptual(const std::string &a, const std::string &b, float *out, std::string *error);

#endif
