// The stb decoder and resizer, compiled static into this unit so that none
// of their symbols can leave the library. The build gives this unit its own
// warning and sanitizer settings (see CMakeLists.txt); the encoder has a
// unit of its own (stb_write.cpp).
#include "stb_glue.h"

#include <stdlib.h>
#include <string.h>

// Damaged files (truncated TGA, JPEG or HDR data, palette indices past the
// palette) decode "successfully" with bytes stb never wrote. Every buffer
// stb_image allocates starts zeroed, and a buffer it grows has its new tail
// zeroed, so such files give the same pixels on every run and never leak
// earlier heap contents. (The build also zero-initialises this unit's
// automatic variables, which covers the palette and pixel arrays that stb
// keeps on the stack.) Buffers stay releasable with free().
static void *stb_zeroed_malloc(size_t size) {
    return calloc(1, size);
}

static void *stb_zeroed_realloc(void *p, size_t old_size, size_t new_size) {
    unsigned char *grown = (unsigned char *)realloc(p, new_size);
    if (grown != nullptr && new_size > old_size) memset(grown + old_size, 0, new_size - old_size);
    return grown;
}

#define STBI_MALLOC(size) stb_zeroed_malloc(size)
#define STBI_REALLOC_SIZED(p, old_size, new_size) stb_zeroed_realloc(p, old_size, new_size)
#define STBI_FREE(p) free(p)

// Long, user-facing failure texts ("Unable to open file", ...).
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// stb's asserts guard its own invariants; they must never abort the host,
// and debug and release builds must behave alike.
#define STBI_ASSERT(x) ((void)0)
#include <stb_image.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_ASSERT(x) ((void)0)
#include <stb_image_resize2.h>

// The reason is a thread-local that stb only ever sets; a decode that fails
// without recording one would otherwise inherit a stale reason.
static void forget_failure_reason() {
    stbi__g_failure_reason = nullptr;
}

unsigned char *stb_decode_file(const char *path, int *width, int *height) noexcept {
    forget_failure_reason();
    int channels_in_file = 0;
    return stbi_load(path, width, height, &channels_in_file, 4);
}

// stb's BMP reader takes abs() of the 32-bit height field (negative means
// rows top down), which is undefined for -2^31: builds disagree on what
// follows, and UBSan stops there. Such a file is refused before stb's BMP
// path runs, with the reason an optimised build gives. `head` holds the
// file's first `n` bytes; the header sizes are those stb takes for a BMP
// (12, the OS/2 header, has a 16-bit height).
static bool bmp_height_is_int_min(const unsigned char *head, size_t n) {
    if (n < 26 || head[0] != 'B' || head[1] != 'M') return false;
    const uint32_t header_size = head[14] | head[15] << 8 | head[16] << 16 | (uint32_t)head[17] << 24;
    if (header_size != 40 && header_size != 56 && header_size != 108 && header_size != 124) return false;
    return head[22] == 0 && head[23] == 0 && head[24] == 0 && head[25] == 0x80;
}

unsigned char *stb_decode_memory(const unsigned char *bytes, int size, int *width, int *height) noexcept {
    forget_failure_reason();
    if (bmp_height_is_int_min(bytes, size > 0 ? (size_t)size : 0)) return stbi__errpuc("bad height", "Corrupt BMP");
    int channels_in_file = 0;
    return stbi_load_from_memory(bytes, size, width, height, &channels_in_file, 4);
}

unsigned char *stb_decode_stream(FILE *stream, int *width, int *height) noexcept {
    forget_failure_reason();
    // stbi_load_from_file's steps, with the check on the first block read.
    stbi__context s;
    stbi__start_file(&s, stream);
    if (bmp_height_is_int_min(s.img_buffer, (size_t)(s.img_buffer_end - s.img_buffer))) {
        return stbi__errpuc("bad height", "Corrupt BMP");
    }
    int channels_in_file = 0;
    unsigned char *result = stbi__load_and_postprocess_8bit(&s, width, height, &channels_in_file, 4);
    // Hands the bytes read ahead back to the stream, as stb does.
    if (result) fseek(stream, -(int)(s.img_buffer_end - s.img_buffer), SEEK_CUR);
    return result;
}

const char *stb_decode_failure() noexcept {
    return stbi_failure_reason();
}

int stb_resize_rgba(const unsigned char *in, int in_w, int in_h,
                    unsigned char *out, int out_w, int out_h) noexcept {
    // A stride of 0 means packed rows.
    return stbir_resize_uint8_srgb(in, in_w, in_h, 0, out, out_w, out_h, 0, STBIR_RGBA) != nullptr;
}
