// Image loading: the only place that reads input files and the only place
// that puts a decoding failure into words.
#include <stdlib.h>

#include "internal.h"
#include "stb_glue.h"

static void report_load_failure(const char *path, const char *reason) noexcept {
    // stb does not record a reason for every failure (and records "" for
    // some); "(null)" stands in so the message never names someone else's.
    if (reason == nullptr || reason[0] == '\0') reason = "(null)";
    set_error_fmt("Failed to load '%s': %s", path, reason);
}

unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept {
    // A null path is never handed to the decoder or to fopen; it fails the
    // way an unopenable file does.
    if (path == nullptr) {
        report_load_failure("(null)", "Unable to open file");
        return nullptr;
    }
    unsigned char *pixels = stb_decode_file(path, width_out, height_out);
    if (pixels == nullptr) {
        report_load_failure(path, stb_decode_failure());
        return nullptr;
    }
    // stb accepts some BMP, GIF, PSD and HDR headers that declare a zero
    // width or height. Nothing can be compared or sampled in such an image.
    if (*width_out <= 0 || *height_out <= 0) {
        free(pixels);
        report_load_failure(path, "Image has no pixels");
        return nullptr;
    }
    return pixels;
}
