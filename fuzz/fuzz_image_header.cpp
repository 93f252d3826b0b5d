// The host's image header reader (tools/pair/image_header.cpp, stb's info
// calls), which decides the pixel limit before anything is decoded, on an
// untrusted file. Where it reads a size and the library decodes the file,
// the two sizes must agree: a header that reads smaller than the image
// would let a canvas past the limit. A difference aborts. Files whose
// header declares more than half a megapixel are not decoded (the
// harness's cap, to keep the runs short).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz_common.h"
#include "internal.h"
#include "large_alloc.h"
#include "pair/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz_path("header-input");
    if (!fuzz_write(path, data, size)) return 0;
    const header_size header = read_header_size(path);
    if (!header.known) {
        if (header.reason.empty()) abort();  // an unknown size always says why
        return 0;
    }
    if (header.pixels() > kFuzzMaxPixels || fuzz_too_large(data, size)) return 0;
    int w = 0, h = 0;
    unsigned char *pixels = decode_image_bytes(data, size, &w, &h);  // as the loader decodes the file
    if (pixels == nullptr || w <= 0 || h <= 0) {
        large_free(pixels);
        return 0;
    }
    large_free(pixels);
    if (w != header.width || h != header.height) {
        fprintf(stderr, "the header reads %lldx%lld, the library decodes %dx%d\n", (long long)header.width,
                (long long)header.height, w, h);
        abort();
    }
    return 0;
}
