// The decoders under MemorySanitizer: each file named on the command line
// is cut at every offset (files of up to 4 KiB; longer ones at a few) and
// each cut is decoded from its bytes, as the loader decodes a regular file,
// and from a stream, as it decodes a pipe. Every byte of every decoded
// image must be initialised, which MemorySanitizer checks. Only the C
// library is called on these paths, so no uninstrumented C++ runtime takes
// part. Usage: msan_decode FILE...
#include <sanitizer/msan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "large_alloc.h"
#include "stb_glue.h"

static void check(unsigned char *pixels, int w, int h) {
    if (pixels == nullptr) {
        // The reason is a text the caller would print.
        const char *reason = stb_decode_failure();
        if (reason) __msan_check_mem_is_initialized(reason, strlen(reason) + 1);
        return;
    }
    __msan_check_mem_is_initialized(&w, sizeof w);
    __msan_check_mem_is_initialized(&h, sizeof h);
    if (w > 0 && h > 0) __msan_check_mem_is_initialized(pixels, (size_t)w * (size_t)h * 4);
    large_free(pixels);
}

static void decode_cut(const unsigned char *bytes, size_t cut) {
    int w = 0, h = 0;
    check(decode_image_bytes(bytes, cut, &w, &h), w, h);
    if (cut == 0) return;  // fmemopen wants a buffer
    FILE *stream = fmemopen((void *)bytes, cut, "rb");
    if (stream == nullptr) abort();
    w = h = 0;
    check(stb_decode_stream(stream, &w, &h), w, h);
    fclose(stream);
}

int main(int argc, char **argv) {
    long files = 0, decodes = 0;
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == nullptr) {
            fprintf(stderr, "msan_decode: cannot open %s\n", argv[i]);
            return 2;
        }
        fseek(f, 0, SEEK_END);
        const long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        unsigned char *bytes = (unsigned char *)malloc(size > 0 ? (size_t)size : 1);
        if (bytes == nullptr || fread(bytes, 1, (size_t)size, f) != (size_t)size) return 2;
        fclose(f);
        if (size <= 4096) {
            for (long cut = 0; cut <= size; cut++, decodes++) decode_cut(bytes, (size_t)cut);
        } else {
            const long cuts[] = {0, 20, size / 3, size / 2, size - 1, size};
            for (long cut : cuts) {
                decode_cut(bytes, (size_t)cut);
                decodes++;
            }
        }
        free(bytes);
        files++;
    }
    printf("msan_decode: %ld files, %ld cuts decoded twice, all initialised\n", files, decodes);
    return 0;
}
