/*
 * Takes an image pair's figures from the engine and decides how precisely its similarity is
 * reported. measure_pair first gets the exact float, then formats the statistics text from it, and
 * only then applies the caller's need, which may round it. The other functions answer narrower
 * questions about a pair or a single file.
 */
#include "pair/measure.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "pair/judge.h"
#include "pair/output.h"

bool two_decimals_decide(double two_decimal, double limit) {
    // 1e-4 of margin on either side: far more than the rounding of the
    // figure's parsing, of limit to a float and of the interval's ends, so
    // a limit near an end always takes the exact call.
    const double lo = two_decimal - 0.005 - 1e-4, hi = two_decimal + 0.005 + 1e-4;
    const double l = double(float(limit));
    // At or below lo every candidate float passes the gate; above hi every one fails. For 99.91
    // the interval is about 99.9049 to 99.9151, so a limit of 99.9 is decided and 99.91 is not.
    return l <= lo || l > hi;
}

void apply_similarity_need(const similarity_need &need, pair_measure *m) {
    if (m->identical || !m->similarity_known || need.exact) return;
    const double two_decimal = two_decimal_value(m->similarity);
    // An undecided limit keeps the exact float, so the gate is still judged correctly.
    if (need.gate_limit && !two_decimals_decide(two_decimal, *need.gate_limit)) return;
    m->similarity = float(two_decimal);
    m->similarity_exact = false;
}

bool measure_pair(const std::string &a, const std::string &b, const similarity_need &need, bool perceptual,
                  pair_measure *out, std::string *error, std::string *stats_text) {
    pair_judgement judged;
    similarity_need exact;
    exact.exact = true;
    // Exact is forced here whatever need says, because the statistics text below is formatted from
    // the unrounded float.
    if (!judged.measure(a, b, pair_rule{}, exact, perceptual, {}, out, error)) return false;
    if (stats_text) {
        // The library's own formatting of the library's record.
        image_metrics record;
        record.identical = out->identical;
        record.similarity = out->similarity;
        record.different_pixels = out->different_pixels;
        record.total_pixels = out->total_pixels;
        char text[1024];
        if (!engine_stats_text(record, text, sizeof text)) {
            *error = engine_error();
            return false;
        }
        *stats_text = text;
    }
    apply_similarity_need(need, out);
    return true;
}

bool measure_perceptual(const std::string &a, const std::string &b, float *out, std::string *error) {
    float p = engine_perceptual_files(a.c_str(), b.c_str());
    // A negative result signals failure.
    if (p < 0) {
        *error = engine_error();
        return false;
    }
    *out = p;
    return true;
}

bool decodes_as_image(const std::string &path, std::string *error, std::string *thumbnail) {
    int w = 0, h = 0;
    unsigned char *pixels = engine_decode(path.c_str(), &w, &h);
    if (!pixels) {
        *error = engine_error();
        return false;
    }
    // The thumbnail reads the decoded buffer, so it is made before the pixels are freed. With null
    // marks the red_mark argument is never compared.
    if (thumbnail)
        *thumbnail = thumbnail_png(thumbnail_scale(pixels, w, h, thumbnail_crop(w, h, std::nullopt), nullptr, 0));
    engine_free_pixels(pixels);
    return true;
}

bool measure_similarity(const std::string &a, const std::string &b, float *out, std::string *error) {
    similarity_need need;
    need.exact = true;
    pair_measure m;
    if (!measure_pair(a, b, need, false, &m, error)) return false;
    *out = m.similarity;
    return true;
}
