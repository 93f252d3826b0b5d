#include "reference_stb.h"

#include <stdlib.h>
#include <string.h>

// The library's decoding settings (see src/stb_glue.cpp); the build gives
// this unit the library's stb compile flags as well.
static void *reference_zeroed_malloc(size_t size) {
    return calloc(1, size);
}

static void *reference_zeroed_realloc(void *p, size_t old_size, size_t new_size) {
    unsigned char *grown = (unsigned char *)realloc(p, new_size);
    if (grown != nullptr && new_size > old_size) memset(grown + old_size, 0, new_size - old_size);
    return grown;
}

#define STBI_MALLOC(size) reference_zeroed_malloc(size)
#define STBI_REALLOC_SIZED(p, old_size, new_size) reference_zeroed_realloc(p, old_size, new_size)
#define STBI_FREE(p) free(p)
#define STBI_FAILURE_USERMSG
#define STBI_ASSERT(x) ((void)0)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

// stb's HDR reader jumps over the declaration of a pixel buffer it then
// reads (so no compiler flag initialises it): zeroing the stack the decoder
// is about to use makes what it reads there the same on every call, as the
// library does before each of its decodes.
__attribute__((noinline)) static void clear_stack_below() {
    unsigned char area[64 * 1024] __attribute__((uninitialized));
    memset(area, 0, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

__attribute__((noinline)) static unsigned char *load(const char *path, int *width, int *height) {
    int channels_in_file = 0;
    return stbi_load(path, width, height, &channels_in_file, 4);
}

unsigned char *reference_load(const char *path, int *width, int *height) noexcept {
    stbi__g_failure_reason = nullptr;
    clear_stack_below();
    return load(path, width, height);
}

__attribute__((noinline)) static unsigned char *load_memory(const unsigned char *bytes, int size, int *width,
                                                            int *height, int *channels) {
    int channels_in_file = 0;
    unsigned char *p = stbi_load_from_memory(bytes, size, width, height, &channels_in_file, 4);
    if (channels) *channels = channels_in_file;
    return p;
}

unsigned char *reference_load_memory(const unsigned char *bytes, int size, int *width, int *height,
                                     int *channels) noexcept {
    stbi__g_failure_reason = nullptr;
    clear_stack_below();
    return load_memory(bytes, size, width, height, channels);
}

const char *reference_failure_reason() noexcept {
    return stbi_failure_reason();
}

char *reference_zlib_decode(const unsigned char *in, int in_len, int initial_size, int *out_len,
                            int parse_header) noexcept {
    stbi__g_failure_reason = nullptr;
    return stbi_zlib_decode_malloc_guesssize_headerflag((const char *)in, in_len, initial_size, out_len, parse_header);
}
