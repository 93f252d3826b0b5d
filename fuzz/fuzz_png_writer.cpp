// The PNG writer against stb_image_write on small images made from the
// input, and its compressor against stb's on the raw input bytes: both must
// give the same bytes. Input: width - 1 (two bytes, little-endian, modulo
// 512), height - 1 (one byte, modulo 64), then the pixels, repeated as
// needed (repeats give the compressor long matches to find).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fixtures.h"
#include "png_write.h"

static void append(void *context, void *data, int size) {
    std::vector<uint8_t> *out = (std::vector<uint8_t> *)context;
    out->insert(out->end(), (uint8_t *)data, (uint8_t *)data + size);
}

static void require_same(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, const char *what) {
    if (got != want) {
        fprintf(stderr, "%s: %zu bytes differ from stb's %zu\n", what, got.size(), want.size());
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    const std::vector<uint8_t> raw(data, data + size);
    uint64_t zlen = 0;
    unsigned char *z = png_zlib_compress(&kPngWriteLimits, raw.data(), raw.size(), &zlen);
    if (z == nullptr) abort();
    require_same(std::vector<uint8_t>(z, z + zlen), stb_zlib_bytes(raw), "zlib stream");
    free(z);

    if (size < 4) return 0;
    const int w = 1 + (data[0] | data[1] << 8) % 512, h = 1 + data[2] % 64;
    const uint8_t *px = data + 3;
    const size_t px_size = size - 3;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t k = 0; k < rgba.size(); k++) rgba[k] = px[k % px_size];
    std::vector<uint8_t> png;
    if (png_encode_rgba(append, &png, w, h, rgba.data()) != 1) abort();
    require_same(png, stb_png_bytes(w, h, rgba.data()), "PNG");
    return 0;
}
