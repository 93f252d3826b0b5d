// The difference image: differing pixels opaque red, matching pixels a
// light grey from the first image's luma, written as PNG, JPEG or BMP by
// the output path's extension.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "stb_glue.h"

// The grey of a matching pixel: 130 for black up to 232 for white. Both
// steps are double precision, each product and sum rounded on its own.
static inline unsigned char faded_grey(const unsigned char *p) {
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    const int level = (int)((int)luma * 0.4 + 130.0);
    return (unsigned char)(level > 255 ? 255 : level);
}

static void render_diff(const unsigned char *a, const unsigned char *r, uint64_t n, unsigned char *out) {
    for (uint64_t i = 0; i < n; i++, a += 4, r += 4, out += 4) {
        int largest = 0;
        for (int c = 0; c < 4; c++) {
            const int d = a[c] > r[c] ? a[c] - r[c] : r[c] - a[c];
            largest = d > largest ? d : largest;
        }
        if (largest > 2) {
            out[0] = 255;
            out[1] = 0;
            out[2] = 0;
        } else {
            out[0] = out[1] = out[2] = faded_grey(a);
        }
        out[3] = 255;
    }
}

// The text after the last '.' of the whole path, cut to 15 bytes and
// lowered; empty when there is no '.' or the only one starts the path.
static image_format format_for_path(const char *path) {
    char ext[16] = "";
    const char *dot = strrchr(path, '.');
    if (dot != nullptr && dot != path) {
        strncpy(ext, dot + 1, sizeof ext - 1);
        for (char *c = ext; *c; c++) *c = (char)tolower((unsigned char)*c);
    }
    if (strcmp(ext, "jpg") == 0 || strcmp(ext, "jpeg") == 0) return FORMAT_JPEG;
    if (strcmp(ext, "bmp") == 0) return FORMAT_BMP;
    return FORMAT_PNG;
}

struct output_file {
    FILE *file;
    bool failed;
};

static void write_encoded(void *context, void *data, int size) {
    output_file *out = (output_file *)context;
    if (out->failed || size <= 0) return;
    if (fwrite(data, 1, (size_t)size, out->file) != (size_t)size) out->failed = true;
}

// Encodes into the file and checks every write, the flush and the close:
// a full disk is a failure, not a truncated file reported as written.
static bool write_image(const char *path, int w, int h, const unsigned char *rgba) {
    output_file out = {fopen(path, "wb"), false};
    if (out.file == nullptr) return false;
    const int encoded = stb_encode_rgba(format_for_path(path), write_encoded, &out, w, h, rgba);
    if (fflush(out.file) != 0 || ferror(out.file)) out.failed = true;
    if (fclose(out.file) != 0) out.failed = true;
    return encoded != 0 && !out.failed;
}

OVIMAR_EXPORT int ovimar_diff(const char *path_a, const char *path_b, const char *output_path) noexcept {
    if (output_path == nullptr || output_path[0] == '\0') {
        set_error("Null or empty output image path");
        return 0;
    }
    image_metrics metrics;
    unsigned char *a = nullptr;
    unsigned char *r = nullptr;
    int w = 0, h = 0;
    if (!compute_metrics(path_a, path_b, &metrics, &a, &r, &w, &h)) return 0;

    const uint64_t n = (uint64_t)w * (uint64_t)h;
    unsigned char *out = (unsigned char *)malloc(n * 4);
    if (out == nullptr) {
        set_error("Out of memory allocating diff image buffer");
        free(a);
        free(r);
        return 0;
    }
    render_diff(a, r, n, out);
    free(a);
    free(r);

    const bool written = write_image(output_path, w, h, out);
    free(out);
    if (!written) {
        set_error_fmt("Failed to write diff output file '%s'", output_path);
        return 0;
    }
    return 1;
}
