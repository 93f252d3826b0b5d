#include "pair/measure.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ovimar.h"

namespace {

// The statistics text has a fixed layout:
// {"identical":B,"similarity":S,"different_pixels":D,"total_pixels":N}
bool read_stats(const char *text, pair_measure *m) {
    const char *t = "{\"identical\":true,";
    const char *f = "{\"identical\":false,";
    if (strncmp(text, t, strlen(t)) == 0) m->identical = true;
    else if (strncmp(text, f, strlen(f)) == 0) m->identical = false;
    else return false;
    const char *d = strstr(text, "\"different_pixels\":");
    const char *n = strstr(text, "\"total_pixels\":");
    return d && n && sscanf(d, "\"different_pixels\":%" SCNu64, &m->different_pixels) == 1 &&
           sscanf(n, "\"total_pixels\":%" SCNu64, &m->total_pixels) == 1;
}

}  // namespace

bool measure_pair(const std::string &a, const std::string &b, bool exact_similarity, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text) {
    pair_measure m;
    const char *stats = ovimar_stats(a.c_str(), b.c_str());
    if (!stats) {
        *error = ovimar_last_error();
        return false;
    }
    if (!read_stats(stats, &m)) {
        *error = std::string("unexpected statistics text: ") + stats;
        return false;
    }
    if (stats_text) *stats_text = stats;
    if (m.identical) {
        m.similarity = 100.0f;
        if (perceptual) m.perceptual = 100.0f;
    } else {
        if (exact_similarity) {
            m.similarity = ovimar_similarity(a.c_str(), b.c_str());
            if (m.similarity < 0) {
                *error = ovimar_last_error();
                return false;
            }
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
