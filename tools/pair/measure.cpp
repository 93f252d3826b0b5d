/*
 * Gets the figures for a pair of images from the library's statistics line, parsed by read_stats,
 * and makes a further library call where that line is not enough. The library reports failure as a
 * null pointer from ovimar_stats and as a negative number from the two similarity calls; the
 * message is then taken from ovimar_last_error. measure_pair gathers its figures in a local and
 * copies it out at the end, so a failure leaves the caller's result as it was.
 */
#include "pair/measure.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ovimar.h"

namespace {

// The statistics text has a fixed layout:
// {"identical":B,"similarity":S,"different_pixels":D,"total_pixels":N}
bool read_stats(const char *text, pair_measure *m, double *two_decimal) {
    const char *t = "{\"identical\":true,";
    const char *f = "{\"identical\":false,";
    if (strncmp(text, t, strlen(t)) == 0) m->identical = true;
    else if (strncmp(text, f, strlen(f)) == 0) m->identical = false;
    else return false;
    const char *sim = strstr(text, "\"similarity\":");
    if (!sim) return false;
    sim += strlen("\"similarity\":");
    // from_chars reads the figure without regard to the locale.
    if (std::from_chars(sim, sim + strlen(sim), *two_decimal).ec != std::errc()) return false;
    const char *d = strstr(text, "\"different_pixels\":");
    const char *n = strstr(text, "\"total_pixels\":");
    return d && n && sscanf(d, "\"different_pixels\":%" SCNu64, &m->different_pixels) == 1 &&
           sscanf(n, "\"total_pixels\":%" SCNu64, &m->total_pixels) == 1;
}

}  // namespace

bool two_decimals_decide(double two_decimal, double limit) {
    // 1e-4 of margin on either side: far more than the rounding of the
    // figure's parsing, of limit to a float and of the interval's ends, so
    // a limit near an end always takes the exact call.
    const double lo = two_decimal - 0.005 - 1e-4, hi = two_decimal + 0.005 + 1e-4;
    const double l = double(float(limit));
    // For the figure 99.20 the interval is 99.1949 to 99.2051. A limit of 99.0 is at or below it,
    // so the gate passes whatever the exact value is; 99.5 lies above it, so the gate fails. A
    // limit of 99.203 lies inside and gives false.
    return l <= lo || l > hi;
}

bool measure_pair(const std::string &a, const std::string &b, const similarity_need &need, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text) {
    pair_measure m;
    const char *stats = ovimar_stats(a.c_str(), b.c_str());
    if (!stats) {
        *error = ovimar_last_error();
        return false;
    }
    double two_decimal = 0;
    if (!read_stats(stats, &m, &two_decimal)) {
        *error = std::string("unexpected statistics text: ") + stats;
        return false;
    }
    if (stats_text) *stats_text = stats;
    if (m.identical) {
        m.similarity = 100.0f;
        if (perceptual) m.perceptual = 100.0f;
    } else {
        // Without a gate limit and without need.exact the rounded figure is good enough, and the
        // second library call is saved.
        if (need.exact || (need.gate_limit && !two_decimals_decide(two_decimal, *need.gate_limit))) {
            m.similarity = ovimar_similarity(a.c_str(), b.c_str());
            if (m.similarity < 0) {
                *error = ovimar_last_error();
                return false;
            }
        } else {
            m.similarity = float(two_decimal);
            m.similarity_exact = false;
        }
        if (perceptual) {
            float p;
            if (!measure_perceptual(a, b, &p, error)) return false;
            m.perceptual = p;
        }
    }
    *out = m;
    return true;
}

bool measure_perceptual(const std::string &a, const std::string &b, float *out, std::string *error) {
    float p = ovimar_perceptual(a.c_str(), b.c_str());
    if (p < 0) {
        *error = ovimar_last_error();
        return false;
    }
    *out = p;
    return true;
}
