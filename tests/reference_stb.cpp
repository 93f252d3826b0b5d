#include "reference_stb.h"

#include <stdio.h>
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

// The library's readers: every read zeroes the range it was asked to fill
// before it copies what the file has, so that the bytes a read past the end
// of a file did not fill are zero (stb's HDR reader converts a pixel that a
// truncated file never gave it). The file reader is stb's stdio reader with
// that zeroing.
static int file_read(void *user, char *data, int size) {
    if (size <= 0) return 0;
    memset(data, 0, (size_t)size);
    return (int)fread(data, 1, (size_t)size, (FILE *)user);
}

static void file_skip(void *user, int n) {
    FILE *f = (FILE *)user;
    fseek(f, n, SEEK_CUR);
    const int ch = fgetc(f);  // resets the end-of-file flag, or sets it
    if (ch != EOF) ungetc(ch, f);
}

static int file_eof(void *user) {
    FILE *f = (FILE *)user;
    return feof(f) || ferror(f);
}

static const stbi_io_callbacks kFileReader = {file_read, file_skip, file_eof};

// Bytes in memory read as stb's memory reader reads them, except that a
// short read zeroes what it did not fill (stb's own leaves it as it was).
struct memory_view {
    const unsigned char *bytes;
    size_t size, position;
};

static int memory_read(void *user, char *data, int size) {
    memory_view *v = (memory_view *)user;
    if (size <= 0) return 0;
    memset(data, 0, (size_t)size);
    const size_t left = v->position < v->size ? v->size - v->position : 0;
    const size_t n = left < (size_t)size ? left : (size_t)size;
    memcpy(data, v->bytes + v->position, n);
    v->position += n;
    return (int)n;
}

static void memory_skip(void *user, int n) {
    memory_view *v = (memory_view *)user;
    if (n > 0) v->position += (size_t)n;
}

static int memory_eof(void *user) {
    const memory_view *v = (const memory_view *)user;
    return v->position >= v->size;
}

static const stbi_io_callbacks kMemoryReader = {memory_read, memory_skip, memory_eof};

unsigned char *reference_load(const char *path, int *width, int *height) noexcept {
    stbi__g_failure_reason = nullptr;
    // stbi_load: the same failure when the file cannot be opened.
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return stbi__errpuc("can't fopen", "Unable to open file");
    int channels_in_file = 0;
    unsigned char *p = stbi_load_from_callbacks(&kFileReader, f, width, height, &channels_in_file, 4);
    // stbi_load_from_file hands the bytes read ahead back to the stream
    // before closing; nothing reads the stream after it here.
    fclose(f);
    return p;
}

unsigned char *reference_load_memory(const unsigned char *bytes, int size, int *width, int *height,
                                     int *channels) noexcept {
    stbi__g_failure_reason = nullptr;
    memory_view view = {bytes, size > 0 ? (size_t)size : 0, 0};
    int channels_in_file = 0;
    unsigned char *p = stbi_load_from_callbacks(&kMemoryReader, &view, width, height, &channels_in_file, 4);
    if (channels) *channels = channels_in_file;
    return p;
}

const char *reference_failure_reason() noexcept {
    return stbi_failure_reason();
}

char *reference_zlib_decode(const unsigned char *in, int in_len, int initial_size, int *out_len,
                            int parse_header) noexcept {
    stbi__g_failure_reason = nullptr;
    return stbi_zlib_decode_malloc_guesssize_headerflag((const char *)in, in_len, initial_size, out_len, parse_header);
}
