// Image loading: the only place that reads input files and the only place
// that puts a decoding failure into words; it also loads the two images of
// a comparison, in order, and brings the second onto the first's canvas.
//
// Every file decodes exactly as stb's file loader (stbi_load) decodes it.
// A regular file is read whole with one read and its bytes are decoded
// through a reader that behaves as stdio does on the file (see
// stb_glue.cpp): stb's stdio reader itself issues a read and a seek per row
// once it runs past the end of a truncated file, which makes a 54-byte BMP
// header take seconds, and the bytes are also what tells two equal files
// apart. Files that cannot be sized (devices, pipes, /proc files) are
// decoded from the stream, which reads only as far as the decoder asks.
// The bytes of the common PNG layouts and of baseline JPEG files go through
// the library's own PNG and JPEG paths first (png_decode.h, jpeg_decode.h),
// which give stb's pixels and leave every other file, and every anomaly, to
// stb.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "internal.h"
#include "jpeg_decode.h"
#include "large_alloc.h"
#include "png_decode.h"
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
        // No room for the contents: decode from the stream, as stb's file
        // loader would (which then fails, or not, for its own reasons).
        src->stream = f;
        return 1;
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

// True when both files were read whole and hold the same bytes.
static bool same_source_bytes(const image_source *x, const image_source *y) noexcept {
    return x->bytes && y->bytes && x->size == y->size && memcmp(x->bytes, y->bytes, x->size) == 0;
}

unsigned char *decode_image_bytes(const unsigned char *bytes, size_t size, int *width_out, int *height_out) noexcept {
    unsigned char *pixels = png_fast_decode(bytes, size, width_out, height_out, nullptr);
    if (pixels == nullptr) pixels = jpeg_fast_decode(bytes, size, width_out, height_out, nullptr);
    return pixels ? pixels : stb_decode_bytes(bytes, size, width_out, height_out);
}

// Every decode of the process, for the tests that check a file is decoded
// once per comparison.
static uint64_t s_decode_count = 0;

uint64_t decode_count() noexcept { return s_decode_count; }

static unsigned char *decode_source(const char *path, image_source *src, int *width_out, int *height_out) noexcept {
    s_decode_count++;
    unsigned char *pixels = src->bytes ? decode_image_bytes(src->bytes, src->size, width_out, height_out)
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

static void empty_source(image_source *src) noexcept {
    src->bytes = nullptr;
    src->size = 0;
    src->stream = nullptr;
}

unsigned char *decode_first(input_pair *pair, const char *path_a, int *width_out, int *height_out) noexcept {
    empty_source(&pair->a);
    empty_source(&pair->b);
    if (!open_source(path_a, &pair->a)) return nullptr;
    return decode_source(path_a, &pair->a, width_out, height_out);
}

unsigned char *decode_second(input_pair *pair, const char *path_b, int *width_out, int *height_out,
                             bool *same_bytes) noexcept {
    *same_bytes = false;
    if (!open_source(path_b, &pair->b)) return nullptr;
    if (same_source_bytes(&pair->a, &pair->b)) {
        *same_bytes = true;
        return nullptr;
    }
    return decode_source(path_b, &pair->b, width_out, height_out);
}

void close_input_pair(input_pair *pair) noexcept {
    close_source(&pair->a);
    close_source(&pair->b);
}

// A width x height image placed at the top-left corner of a larger canvas
// of transparent black pixels.
static unsigned char *pad_to(const unsigned char *rgba, int w, int h, int canvas_w, int canvas_h) noexcept {
    unsigned char *out = (unsigned char *)large_calloc((uint64_t)canvas_w * (uint64_t)canvas_h * 4);
    if (out == nullptr) return nullptr;
    for (int y = 0; y < h; y++)
        memcpy(out + (uint64_t)y * (uint64_t)canvas_w * 4, rgba + (uint64_t)y * (uint64_t)w * 4, (size_t)w * 4);
    return out;
}

int load_canvas_pair(const char *path_a, const char *path_b, canvas_pair *pair) noexcept {
    return load_canvas_pair(path_a, path_b, canvas_request{}, pair);
}

int load_canvas_pair(const char *path_a, const char *path_b, const canvas_request &request, canvas_pair *pair) noexcept {
    if (path_a == nullptr || path_b == nullptr) {
        set_error("Null image path or metrics pointer");
        return 0;
    }
    clear_error();

    input_pair input;
    int w = 0, h = 0;
    unsigned char *a = decode_first(&input, path_a, &w, &h);
    if (a == nullptr) {
        close_input_pair(&input);
        return 0;
    }
    // Each image is hashed as decoded, before any canvas rule touches it.
    uint64_t hash_a = 0, hash_b = 0;
    if (request.hashes) hash_a = hash_of_rgba(a, w, h);
    int wb = w, hb = h;
    bool same_file = false;
    unsigned char *b = decode_second(&input, path_b, &wb, &hb, &same_file);
    close_input_pair(&input);
    if (same_file) {
        // One decode serves both: the two share one buffer.
        b = a;
        wb = w;
        hb = h;
        hash_b = hash_a;
    } else if (b == nullptr) {
        large_free(a);
        return 0;
    } else if (request.hashes) {
        hash_b = hash_of_rgba(b, wb, hb);
    }
    pair->hash_a = hash_a;
    pair->hash_b = hash_b;
    pair->a_width = w;
    pair->a_height = h;
    pair->b_width = wb;
    pair->b_height = hb;
    pair->same_file = same_file;
    pair->padded = false;

    const bool resized = wb != w || hb != h;
    if (resized && request.pad) {
        // Both images on a canvas of the larger width and height, each at
        // the top-left corner.
        const int cw = w > wb ? w : wb, ch = h > hb ? h : hb;
        unsigned char *pa = a, *pb = b;
        if (cw != w || ch != h) pa = pad_to(a, w, h, cw, ch);
        if (pa != nullptr && (cw != wb || ch != hb)) pb = pad_to(b, wb, hb, cw, ch);
        if (pa == nullptr || pb == nullptr) {
            set_error("Memory allocation failed for padded comparison buffer");
            if (pa != a) large_free(pa);
            large_free(a);
            large_free(b);
            return 0;
        }
        if (pa != a) large_free(a);
        if (pb != b) large_free(b);
        pair->a = pa;
        pair->r = pb;
        pair->width = cw;
        pair->height = ch;
        pair->resized = false;
        pair->padded = true;
        return 1;
    }
    unsigned char *r = b;  // the second image on the canvas
    if (resized) {
        r = (unsigned char *)large_malloc((uint64_t)w * (uint64_t)h * 4);
        if (r == nullptr) {
            set_error("Memory allocation failed for resized comparison buffer");
            large_free(a);
            large_free(b);
            return 0;
        }
        const int ok = stb_resize_rgba(b, wb, hb, r, w, h);
        large_free(b);
        if (!ok) {
            set_error("Failed to resize secondary image to match primary canvas");
            large_free(r);
            large_free(a);
            return 0;
        }
    }
    pair->a = a;
    pair->r = r;
    pair->width = w;
    pair->height = h;
    pair->resized = resized;
    return 1;
}

void release_canvas_pair(canvas_pair *pair) noexcept {
    if (pair->r != pair->a) large_free(pair->r);
    large_free(pair->a);
    pair->a = pair->r = nullptr;
}

// A seam for the tests and benchmarks: one file, on its own.
unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept {
    image_source src;
    if (!open_source(path, &src)) return nullptr;
    unsigned char *pixels = decode_source(path, &src, width_out, height_out);
    close_source(&src);
    return pixels;
}
