// Image loading: the only place that reads input files and the only place
// that puts a decoding failure into words.
//
// Every file decodes exactly as stb's file loader (stbi_load) decodes it.
// A regular file is read whole with one read and its bytes are decoded
// through a reader that behaves as stdio does on the file (see
// stb_glue.cpp): stb's stdio reader itself issues a read and a seek per row
// once it runs past the end of a truncated file, which makes a 54-byte BMP
// header take seconds, and the bytes are also what tells two equal files
// apart. Files that cannot be sized (devices, pipes, /proc files) are
// decoded from the stream, which reads only as far as the decoder asks.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "internal.h"
#include "large_alloc.h"
#include "stb_glue.h"

static void report_load_failure(const char *path, const char *reason) noexcept {
    // stb does not record a reason for every failure (and records "" for
    // some); "(null)" stands in so the message never names someone else's.
    if (reason == nullptr || reason[0] == '\0') reason = "(null)";
    set_error_fmt("Failed to load '%s': %s", path ? path : "(null)", reason);
}

int open_source(const char *path, image_source *src) noexcept {
    src->stream = nullptr;
    src->bytes = nullptr;
    src->size = 0;
    // A null path is never handed to fopen; it fails like an unopenable file.
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        report_load_failure(path, "Unable to open file");
        return 0;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT_MAX) {
        src->stream = f;
        return 1;
    }
    src->bytes = (unsigned char *)large_malloc((size_t)st.st_size);
    if (src->bytes == nullptr) {
        fclose(f);
        report_load_failure(path, "Out of memory");
        return 0;
    }
    // A file that shrank since fstat is decoded as far as it goes.
    src->size = fread(src->bytes, 1, (size_t)st.st_size, f);
    fclose(f);
    return 1;
}

void close_source(image_source *src) noexcept {
    if (src->stream) fclose(src->stream);
    large_free(src->bytes);
    src->stream = nullptr;
    src->bytes = nullptr;
    src->size = 0;
}

bool same_source_bytes(const image_source *x, const image_source *y) noexcept {
    return x->bytes && y->bytes && x->size == y->size && memcmp(x->bytes, y->bytes, x->size) == 0;
}

unsigned char *decode_source(const char *path, image_source *src, int *width_out, int *height_out) noexcept {
    unsigned char *pixels = src->bytes ? stb_decode_bytes(src->bytes, src->size, width_out, height_out)
                                       : stb_decode_stream(src->stream, width_out, height_out);
    if (pixels == nullptr) {
        report_load_failure(path, stb_decode_failure());
        return nullptr;
    }
    // stb accepts some BMP, GIF, PSD and HDR headers that declare a zero
    // width or height. Nothing can be compared or sampled in such an image.
    if (*width_out <= 0 || *height_out <= 0) {
        large_free(pixels);
        report_load_failure(path, "Image has no pixels");
        return nullptr;
    }
    return pixels;
}

unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept {
    image_source src;
    if (!open_source(path, &src)) return nullptr;
    unsigned char *pixels = decode_source(path, &src, width_out, height_out);
    close_source(&src);
    return pixels;
}
