// The library's decode of a file's bytes (the fast JPEG path, else stb)
// against the reference stb_image on every input that starts with a JPEG
// SOI marker: the same pixels, size and failure reason; and wherever the
// fast path takes an input, the same pixels, size and channel count at
// every SIMD level the processor has. A difference aborts. Other inputs
// must be left to stb.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_common.h"
#include "internal.h"
#include "jpeg_decode.h"
#include "large_alloc.h"
#include "reference_stb.h"
#include "stb_glue.h"

namespace {

struct Outcome {
    unsigned char *px;
    int w, h, channels;
    const char *reason;
};

const char *text(const char *reason) {
    return reason && reason[0] ? reason : "(null)";
}

[[noreturn]] void differ(const char *what, const Outcome &got, const Outcome &want) {
    fprintf(stderr, "%s differs from stb: %s %dx%d (%d channels, %s) against %s %dx%d (%d channels, %s)\n", what,
            got.px ? "image" : "failure", got.w, got.h, got.channels, text(got.reason), want.px ? "image" : "failure",
            want.w, want.h, want.channels, text(want.reason));
    abort();
}

bool same_image(const Outcome &x, const Outcome &y) {
    return x.w == y.w && x.h == y.h && memcmp(x.px, y.px, (size_t)x.w * x.h * 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_too_large(data, size)) return 0;
    if (size < 2 || data[0] != 0xff || data[1] != 0xd8) {
        int w = 0, h = 0, channels = 0;
        unsigned char *p = jpeg_fast_decode(data, size, &w, &h, &channels);
        if (p != nullptr) abort();
        return 0;
    }
    Outcome want = {nullptr, 0, 0, 0, nullptr};
    want.px = reference_load_memory(data, (int)size, &want.w, &want.h, &want.channels);
    want.reason = want.px ? nullptr : reference_failure_reason();

    Outcome lib = {nullptr, 0, 0, 0, nullptr};
    lib.px = decode_image_bytes(data, size, &lib.w, &lib.h);
    lib.reason = lib.px ? nullptr : stb_decode_failure();
    if ((lib.px == nullptr) != (want.px == nullptr)) differ("the library's decode", lib, want);
    if (lib.px ? !same_image(lib, want) : strcmp(text(lib.reason), text(want.reason)) != 0)
        differ("the library's decode", lib, want);
    large_free(lib.px);

    for (jpeg_simd_level level : {JPEG_SIMD_SSE2, JPEG_SIMD_AVX2}) {
        jpeg_fast_set_simd(level);
        if (jpeg_fast_simd() != level) continue;
        Outcome fast = {nullptr, 0, 0, 0, nullptr};
        fast.px = jpeg_fast_decode(data, size, &fast.w, &fast.h, &fast.channels);
        if (fast.px == nullptr) break;  // left to stb, at every level alike
        if (want.px == nullptr || !same_image(fast, want) || fast.channels != want.channels)
            differ("the fast JPEG path", fast, want);
        large_free(fast.px);
    }
    jpeg_fast_set_simd(JPEG_SIMD_BEST);
    free(want.px);
    return 0;
}
