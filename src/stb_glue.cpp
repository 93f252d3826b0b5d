// The stb decoder and resizer, compiled static into this unit so that none
// of their symbols can leave the library. The build gives this unit its own
// warning and sanitizer settings (see CMakeLists.txt); the encoder has a
// unit of its own (stb_write.cpp).
#include "stb_glue.h"

#include "large_alloc.h"

#include <stdlib.h>
#include <string.h>

// Damaged files (truncated TGA, JPEG or HDR data, palette indices past the
// palette) decode "successfully" with bytes stb never wrote. Every buffer
// stb_image allocates starts zeroed, and a buffer it grows has its new tail
// zeroed, so such files give the same pixels on every run and never leak
// earlier heap contents. (The build also zero-initialises this unit's
// automatic variables, which covers the palette arrays that stb keeps on
// the stack; what a read past the end of a file did not fill, the readers
// below zero.) All of stb's memory comes from the library's allocator
// (large_alloc.h): decoded images are released with large_free.
#define STBI_MALLOC(size) large_calloc(size)
#define STBI_REALLOC_SIZED(p, old_size, new_size) large_realloc(p, old_size, new_size, true)
#define STBI_FREE(p) large_free(p)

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
#define STBIR_MALLOC(size, user_data) ((void)(user_data), large_malloc(size))
#define STBIR_FREE(p, user_data) ((void)(user_data), large_free(p))
#include <stb_image_resize2.h>

// The reason is a thread-local that stb only ever sets; a decode that fails
// without recording one would otherwise inherit a stale reason.
static void forget_failure_reason() {
    stbi__g_failure_reason = nullptr;
}

// Where a file ends early, stb's readers hand back less than they were
// asked for, and some of stb's decoders use the destination of such a short
// read without looking at the count (the HDR reader converts a pixel it did
// not get, in a buffer on its stack). So every read below writes the whole
// range it was asked to fill: the bytes that a short read did not get are
// zero, in every build and under every tool, whatever the memory held
// before. No decode is left on stb's own readers: its memory reader
// leaves such a destination as it was, and its stdio reader is replaced by
// the stream reader below.
//
// A file's bytes, read through stb's callback reader exactly as its stdio
// reader reads the file itself. The two readers stb has for memory and for
// files part ways where a file ends early: the stdio one keeps the bytes a
// short read did get (the last, partial row of a raw TGA, say) and checks
// for the end through feof(), and a few format tests give another reason
// on a file of two or three bytes. So the callbacks repeat what fread,
// fseek and feof do on a regular file at and past its end: a short read
// sets the end-of-file flag, a seek may go past the end and clears the
// flag, and stb's skip then reads one byte (setting the flag again when
// there is none) and pushes it back.
struct stdio_view {
    const unsigned char *bytes;
    size_t size;
    size_t position;  // may lie past the end, as a file's offset may
    bool at_end;      // the stream's end-of-file flag
};

static int stdio_view_read(void *user, char *data, int size) {
    stdio_view *v = (stdio_view *)user;
    if (size <= 0) return 0;
    const size_t left = v->position < v->size ? v->size - v->position : 0;
    // glibc keeps the end-of-file flag sticky: a flagged stream reads nothing.
    const size_t n = v->at_end ? 0 : (left < (size_t)size ? left : (size_t)size);
    if (n > 0) memcpy(data, v->bytes + v->position, n);
    memset(data + n, 0, (size_t)size - n);
    v->position += n;
    if (n < (size_t)size) v->at_end = true;
    return (int)n;
}

// stb calls this with n > 0 only (it does shorter and backward skips in
// its own buffer). fseek(SEEK_CUR) moves, past the end too, and clears the
// flag; fgetc then either gets a byte, which ungetc pushes back, or sets it.
static void stdio_view_skip(void *user, int n) {
    stdio_view *v = (stdio_view *)user;
    if (n > 0) v->position += (size_t)n;
    v->at_end = v->position >= v->size;
}

static int stdio_view_eof(void *user) {
    return ((stdio_view *)user)->at_end;
}

// stb's stdio reader (fread, fseek and fgetc, feof or ferror), with the
// zeroing (first, as fread leaves no promise about a range it did not
// fill): for streams that cannot be read whole first (pipes, devices).
static int stream_read(void *user, char *data, int size) {
    if (size <= 0) return 0;
    memset(data, 0, (size_t)size);
    return (int)fread(data, 1, (size_t)size, (FILE *)user);
}

static void stream_skip(void *user, int n) {
    FILE *f = (FILE *)user;
    fseek(f, n, SEEK_CUR);
    const int ch = fgetc(f);  // resets the end-of-file flag, or sets it
    if (ch != EOF) ungetc(ch, f);
}

static int stream_eof(void *user) {
    FILE *f = (FILE *)user;
    return feof(f) || ferror(f);
}

static stbi_io_callbacks kStream = {stream_read, stream_skip, stream_eof};

static stbi_io_callbacks kStdioView = {stdio_view_read, stdio_view_skip, stdio_view_eof};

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

// stbi_load_from_file's steps after it has started its context (read the
// first block), with the check on that block.
static unsigned char *decode_started(stbi__context *s, int *width, int *height) {
    if (bmp_height_is_int_min(s->img_buffer, (size_t)(s->img_buffer_end - s->img_buffer))) {
        return stbi__errpuc("bad height", "Corrupt BMP");
    }
    int channels_in_file = 0;
    return stbi__load_and_postprocess_8bit(s, width, height, &channels_in_file, 4);
}

unsigned char *stb_decode_bytes(const unsigned char *bytes, size_t size, int *width, int *height) noexcept {
    forget_failure_reason();
    stdio_view view = {bytes, size, 0, false};
    stbi__context s;
    stbi__start_callbacks(&s, &kStdioView, &view);
    return decode_started(&s, width, height);
}

unsigned char *stb_decode_stream(FILE *stream, int *width, int *height) noexcept {
    forget_failure_reason();
    stbi__context s;
    stbi__start_callbacks(&s, &kStream, stream);
    unsigned char *result = decode_started(&s, width, height);
    // Hands the bytes read ahead back to the stream, as stb does.
    if (result) fseek(stream, -(int)(s.img_buffer_end - s.img_buffer), SEEK_CUR);
    return result;
}

// stbi__do_zlib on a buffer that cannot grow. stb's PNG reader decodes the
// same way into a buffer that starts with the image data's size and grows
// when the output runs past it; up to that point the two decodes take the
// same steps, and one whose output fits never grows.
int stb_zlib_decode(const unsigned char *in, int in_len, int parse_header, unsigned char *out, int out_cap) noexcept {
    return parse_header ? stbi_zlib_decode_buffer((char *)out, out_cap, (const char *)in, in_len)
                        : stbi_zlib_decode_noheader_buffer((char *)out, out_cap, (const char *)in, in_len);
}

const char *stb_decode_failure() noexcept {
    return stbi_failure_reason();
}

int stb_resize_rgba(const unsigned char *in, int in_w, int in_h,
                    unsigned char *out, int out_w, int out_h) noexcept {
    // A stride of 0 means packed rows.
    return stbir_resize_uint8_srgb(in, in_w, in_h, 0, out, out_w, out_h, 0, STBIR_RGBA) != nullptr;
}
