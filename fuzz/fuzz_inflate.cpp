// The fast inflater against stb_image's zlib decoder (the reference build's
// stbi_zlib_decode_malloc_guesssize_headerflag): whenever the inflater
// accepts a stream, stb must accept it with the same bytes. Input: one flag
// byte (bit 0: raw DEFLATE, no zlib header; bits 1-2: the output buffer
// the inflater gets: stb's output size, one byte more, 300 bytes more, or
// one byte less, which it must refuse), then the stream.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "inflate.h"
#include "reference_stb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const int parse_header = (data[0] & 1) ? 0 : 1;
    const unsigned cap_mode = (data[0] >> 1) & 3;
    const uint8_t *in = data + 1;
    const size_t in_len = size - 1;

    int stb_len = 0;
    char *stb = reference_zlib_decode(in, (int)in_len, 1024, &stb_len, parse_header);
    // When stb fails: room for any output the input could give (DEFLATE expands at most
    // about 1032:1), up to 1 MiB.
    size_t cap = in_len < 1000 ? in_len * 1032 + 1024 : 1 << 20;
    bool must_refuse = false;
    if (stb != nullptr) {
        cap = (size_t)stb_len;
        if (cap_mode == 1) cap += 1;
        if (cap_mode == 2) cap += 300;
        if (cap_mode == 3 && cap > 0) {
            cap -= 1;
            must_refuse = true;
        }
    }
    // Guard bytes after the buffer: nothing may be written past out_cap.
    uint8_t *out = (uint8_t *)malloc(cap + 64);
    memset(out + cap, 0xA5, 64);
    size_t out_len = 0;
    const bool ours = inflate_zlib(in, in_len, parse_header, out, cap, &out_len);
    for (size_t i = cap; i < cap + 64; i++) {
        if (out[i] != 0xA5) {
            fprintf(stderr, "inflate: wrote past out_cap (%zu) at %zu\n", cap, i);
            abort();
        }
    }
    if (ours) {
        if (stb == nullptr) {
            fprintf(stderr, "inflate: accepted a stream stb rejects (%zu bytes out)\n", out_len);
            abort();
        }
        if (must_refuse) {
            fprintf(stderr, "inflate: accepted %zu bytes of output into %zu\n", out_len, cap);
            abort();
        }
        if (out_len != (size_t)stb_len || memcmp(out, stb, out_len) != 0) {
            fprintf(stderr, "inflate: %zu bytes differ from stb's %d\n", out_len, stb_len);
            abort();
        }
    }
    free(out);
    free(stb);
    return 0;
}
