// Two untrusted images: the first two bytes give the first image's length,
// the rest is the second image. The difference image's format follows the
// input's length.
#include <stdio.h>

#include "fuzz_common.h"
#include "internal.h"
#include "large_alloc.h"
#include "ovimar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t split = ((size_t)data[0] << 8 | data[1]) + 2;
    if (split > size) split = size;
    const uint8_t *a = data + 2, *b = data + split;
    const size_t a_size = split - 2, b_size = size - split;
    if (fuzz_too_large(a, a_size) || fuzz_too_large(b, b_size)) return 0;

    // Big canvases are only decoded, as in the one-image target.
    if (!fuzz_small_canvas(a, a_size) || !fuzz_small_canvas(b, b_size)) {
        int w = 0, h = 0;
        large_free(decode_image_bytes(a, a_size, &w, &h));
        large_free(decode_image_bytes(b, b_size, &w, &h));
        return 0;
    }
    static const char *outputs[] = {"diff.png", "diff.jpg", "diff.bmp"};
    const std::string path_a = fuzz_path("a"), path_b = fuzz_path("b"), out = fuzz_null_output(outputs[size % 3]);
    if (!fuzz_write(path_a, a, a_size) || !fuzz_write(path_b, b, b_size)) return 0;
    ovimar_similarity(path_a.c_str(), path_b.c_str());
    ovimar_perceptual(path_a.c_str(), path_b.c_str());
    ovimar_stats(path_b.c_str(), path_a.c_str());
    ovimar_diff(path_a.c_str(), path_b.c_str(), out.c_str());
    return 0;
}
