// What a decoder made of a file, for the differential tests of the
// library's own decoders against the reference stb (png_decode_test.cpp,
// jpeg_decode_test.cpp): the same record from each side, compared whole.
#ifndef OVIMAR_TESTS_DECODE_OUTCOME_H
#define OVIMAR_TESTS_DECODE_OUTCOME_H

#include <stdlib.h>

#include <string>

#include "png_files.h"  // Bytes
#include "internal.h"
#include "large_alloc.h"
#include "reference_stb.h"
#include "stb_glue.h"

struct Outcome {
    bool ok = false;
    int w = 0, h = 0, channels = 0;
    Bytes px;
    std::string reason;
};

inline std::string reason_text(const char *reason) { return reason && reason[0] ? reason : "(null)"; }

inline Outcome by_reference(const Bytes &file) {
    Outcome o;
    unsigned char *p = reference_load_memory(file.data(), (int)file.size(), &o.w, &o.h, &o.channels);
    if (p == nullptr) return Outcome{false, 0, 0, 0, {}, reason_text(reference_failure_reason())};
    o.ok = true;
    o.px.assign(p, p + (size_t)o.w * o.h * 4);
    free(p);
    return o;
}

// The library's decode of a file's bytes; it reports no channel count.
inline Outcome by_library(const Bytes &file) {
    Outcome o;
    unsigned char *p = decode_image_bytes(file.data(), file.size(), &o.w, &o.h);
    if (p == nullptr) return Outcome{false, 0, 0, 0, {}, reason_text(stb_decode_failure())};
    o.ok = true;
    o.px.assign(p, p + (size_t)o.w * o.h * 4);
    large_free(p);
    return o;
}

// A fast path's decode (png_fast_decode, jpeg_fast_decode); *taken says
// whether it took the file rather than leave it to stb.
template <typename FastDecode>
Outcome by_fast_path(FastDecode decode, const Bytes &file, bool *taken) {
    Outcome o;
    unsigned char *p = decode(file.data(), file.size(), &o.w, &o.h, &o.channels);
    *taken = p != nullptr;
    if (p == nullptr) return o;
    o.ok = true;
    o.px.assign(p, p + (size_t)o.w * o.h * 4);
    large_free(p);
    return o;
}

// The outcome in words, and where its pixels first depart from other's.
inline std::string describe(const Outcome &o, const Outcome &other) {
    if (!o.ok) return "failed: " + o.reason;
    std::string s = std::to_string(o.w) + "x" + std::to_string(o.h) + ", " + std::to_string(o.channels) + " channels";
    if (other.ok && o.px.size() == other.px.size()) {
        size_t differing = 0;
        for (size_t i = 0; i < o.px.size(); i++) {
            if (o.px[i] == other.px[i]) continue;
            if (differing++ == 0)
                s += ", byte " + std::to_string(i) + " (pixel " + std::to_string(i / 4 % o.w) + "," +
                     std::to_string(i / 4 / o.w) + ") is " + std::to_string(o.px[i]) + " not " +
                     std::to_string(other.px[i]);
        }
        if (differing) s += " (" + std::to_string(differing) + " bytes differ)";
    }
    return s;
}

inline bool same(const Outcome &x, const Outcome &y, bool with_channels) {
    return x.ok == y.ok && x.w == y.w && x.h == y.h && x.px == y.px && x.reason == y.reason &&
           (!with_channels || x.channels == y.channels);
}

#endif
