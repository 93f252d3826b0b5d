// The difference image: differing pixels opaque red, matching pixels a
// light grey from the first image's luma, written as PNG, JPEG or BMP by
// the output path's extension.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "match_rule.h"
#include "png_write.h"
#include "stb_glue.h"

// The grey of a matching pixel: l = 0.299 R + 0.587 G + 0.114 B in double
// precision (three products and two sums, left to right, each rounded on
// its own), truncated; then trunc(l * 0.4 + 130.0), capped at 255. That is
// 130 for black up to 232 for white. The products and the second step are
// tabulated: compile-time arithmetic rounds exactly as the run-time one.
struct grey_tables {
    double red[256], green[256], blue[256];
    unsigned char level[256];
    constexpr grey_tables() : red(), green(), blue(), level() {
        for (int v = 0; v < 256; v++) {
            red[v] = 0.299 * v;
            green[v] = 0.587 * v;
            blue[v] = 0.114 * v;
            const int g = (int)(v * 0.4 + 130.0);
            level[v] = (unsigned char)(g > 255 ? 255 : g);
        }
    }
};
static constexpr grey_tables kGrey;

static inline unsigned char faded_grey(const unsigned char *p) {
    const double luma = kGrey.red[p[0]] + kGrey.green[p[1]] + kGrey.blue[p[2]];
    return kGrey.level[(int)luma];
}

// Renders over the first image, pixel by pixel: each output pixel depends
// only on the two input pixels at its place, so no third canvas is needed.
// Both outcomes are computed and one is selected, since whether a pixel
// differs follows no pattern a branch predictor could learn.
static void render_diff(unsigned char *a, const unsigned char *r, uint64_t n) {
    for (uint64_t i = 0; i < n; i++, a += 4, r += 4) {
        const bool differs = largest_channel_difference(a, r) > kMatchTolerance;
        const unsigned char grey = faded_grey(a);
        a[0] = differs ? 255 : grey;
        a[1] = differs ? 0 : grey;
        a[2] = differs ? 0 : grey;
        a[3] = 255;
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

// The encoders hand over their output in pieces as small as one byte (the
// JPEG writer's entropy coder), so the pieces are gathered in a buffer of
// our own and written in large blocks.
struct output_file {
    FILE *file;
    bool failed;
    size_t used;
    unsigned char buffer[1 << 16];
};

static void flush_output(output_file *out) {
    if (out->used > 0 && !out->failed && fwrite(out->buffer, 1, out->used, out->file) != out->used) {
        out->failed = true;
    }
    out->used = 0;
}

static void write_encoded(void *context, void *data, int size) {
    output_file *out = (output_file *)context;
    if (out->failed || size <= 0) return;
    if (out->used + (size_t)size > sizeof out->buffer) flush_output(out);
    if ((size_t)size >= sizeof out->buffer) {
        if (!out->failed && fwrite(data, 1, (size_t)size, out->file) != (size_t)size) out->failed = true;
        return;
    }
    memcpy(out->buffer + out->used, data, (size_t)size);
    out->used += (size_t)size;
}

// Encodes into the file and checks every write, the flush and the close:
// a full disk is a failure, not a truncated file reported as written.
static bool write_image(const char *path, int w, int h, const unsigned char *rgba) {
    output_file *out = (output_file *)malloc(sizeof(output_file));
    if (out == nullptr) return false;
    out->file = fopen(path, "wb");
    out->failed = false;
    out->used = 0;
    if (out->file == nullptr) {
        free(out);
        return false;
    }
    const image_format format = format_for_path(path);
    const int encoded = format == FORMAT_PNG ? png_encode_rgba(write_encoded, out, w, h, rgba)
                                             : stb_encode_rgba(format, write_encoded, out, w, h, rgba);
    flush_output(out);
    if (fflush(out->file) != 0 || ferror(out->file)) out->failed = true;
    if (fclose(out->file) != 0) out->failed = true;
    const bool written = encoded != 0 && !out->failed;
    free(out);
    return written;
}

OVIMAR_EXPORT int ovimar_diff(const char *path_a, const char *path_b, const char *output_path) noexcept {
    if (output_path == nullptr || output_path[0] == '\0') {
        set_error("Null or empty output image path");
        return 0;
    }
    // The comparison's figures are not needed here, only the two canvases.
    canvas_pair pair;
    if (!load_canvas_pair(path_a, path_b, &pair)) return 0;
    render_diff(pair.a, pair.r, (uint64_t)pair.width * (uint64_t)pair.height);
    const bool written = write_image(output_path, pair.width, pair.height, pair.a);
    release_canvas_pair(&pair);
    if (!written) {
        set_error_fmt("Failed to write diff output file '%s'", output_path);
        return 0;
    }
    return 1;
}
