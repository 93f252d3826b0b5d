// One untrusted image against a fixed one, through every entry point: both
// argument orders (sizes differ, so the resize runs), the perceptual hash,
// and a difference image in the format the input's length picks, written
// to /dev/null (for small canvases; big ones are only decoded, see below).
#include <stdio.h>

#include "fuzz_common.h"
#include "internal.h"
#include "large_alloc.h"
#include "ovimar.h"

static const std::string &reference_image() {
    // A 24 x 16 binary PPM: every pixel a different colour.
    static std::string path;
    if (path.empty()) {
        std::string ppm = "P6\n24 16\n255\n";
        for (int i = 0; i < 24 * 16; i++) {
            ppm += (char)(i * 7);
            ppm += (char)(i * 13);
            ppm += (char)(255 - i);
        }
        path = fuzz_path("reference.ppm");
        if (!fuzz_write(path, (const uint8_t *)ppm.data(), ppm.size())) path.clear();
    }
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_too_large(data, size)) return 0;
    // On a canvas of more than 32 x 32 pixels the resizes, the measures and
    // the difference image cost many times the decode under the sanitizers,
    // and take the same paths as on a small one: such a canvas is only
    // decoded (the bytes, as the loader decodes a regular file), so that
    // decoding gets the time.
    if (!fuzz_small_canvas(data, size)) {
        int w = 0, h = 0;
        large_free(decode_image_bytes(data, size, &w, &h));
        return 0;
    }
    const std::string input = fuzz_path("input");
    const std::string &reference = reference_image();
    if (reference.empty() || !fuzz_write(input, data, size)) return 0;
    ovimar_stats(reference.c_str(), input.c_str());
    ovimar_perceptual(input.c_str(), reference.c_str());
    ovimar_stats(input.c_str(), reference.c_str());
    static const char *outputs[] = {"diff.png", "diff.jpg", "diff.bmp"};
    // By the length: the first byte is the format's signature, which would
    // tie each output format to a few input formats.
    const std::string out = fuzz_null_output(outputs[size % 3]);
    ovimar_diff(input.c_str(), reference.c_str(), out.c_str());
    return 0;
}
