// The difference image: differing pixels opaque red, matching pixels a
// light grey from the first image's luma, written as PNG, JPEG or BMP by
// the output path's extension.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"
#include "diff_render.h"
#include "output_file.h"
#include "png_write.h"
#include "stb_glue.h"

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

// Encodes into the output file. A canvas the format cannot hold fails
// before any file is touched; a failed write leaves the path as it was
// (see output_file.cpp).
static bool write_image(const char *path, int w, int h, const unsigned char *rgba) {
    const image_format format = format_for_path(path);
    if (!format_holds_canvas(format, w, h)) return false;
    output_file *out = output_open(path);
    if (out == nullptr) return false;
    const int encoded = format == FORMAT_PNG ? png_encode_rgba(output_write, out, w, h, rgba)
                                             : stb_encode_rgba(format, output_write, out, w, h, rgba);
    return output_finish(out, encoded != 0);
}

OVIMAR_EXPORT int ovimar_diff(const char *path_a, const char *path_b, const char *output_path) noexcept {
    if (output_path == nullptr || output_path[0] == '\0') {
        set_error("Null or empty output image path");
        return 0;
    }
    // The comparison's figures are not needed here, only the two canvases.
    canvas_pair pair;
    if (!load_canvas_pair(path_a, path_b, &pair)) return 0;
    // Rendered over the first image: each output pixel depends only on the
    // two input pixels at its place, so no third canvas is needed.
    render_diff(pair.a, pair.r, (uint64_t)pair.width * (uint64_t)pair.height);
    const int written = write_diff_file(output_path, pair.width, pair.height, pair.a);
    release_canvas_pair(&pair);
    return written;
}

int write_diff_file(const char *path, int w, int h, const unsigned char *rgba) noexcept {
    if (!write_image(path, w, h, rgba)) {
        set_error_fmt("Failed to write diff output file '%s'", path);
        return 0;
    }
    return 1;
}
