// Internal declarations shared by the library's units. Nothing here is
// exported: the build hides every symbol except the ovimar_* functions.
#ifndef OVIMAR_INTERNAL_H
#define OVIMAR_INTERNAL_H

#include <stdint.h>

#include "ovimar.h"

// Marks the definition of a public ovimar_* function.
#define OVIMAR_EXPORT extern "C" __attribute__((visibility("default")))

// ---- frame.cpp: the two process-wide text buffers and the error writers ----

// Last failure's message, NUL-terminated, at most 1023 bytes.
extern char s_last_error[1024];
// Last JSON statistics text, written only by a successful ovimar_stats.
extern char s_stats_buf[1024];

void clear_error() noexcept;
// Copies a fixed message (bounded to 1023 bytes).
void set_error(const char *message) noexcept;
// printf-style message, cut at 1023 bytes.
void set_error_fmt(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// ---- load.cpp ----

// Decodes an image file to packed 8-bit RGBA (row 0 is the top row). The
// caller owns the result and releases it with free(). On failure returns
// NULL with the reason in s_last_error; *width_out and *height_out are then
// unspecified.
unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept;

// ---- metrics.cpp ----

struct image_metrics {
    int identical;              // same size and equal decoded bytes
    float similarity;           // 0..100
    uint64_t different_pixels;  // pixels whose largest channel difference is > 2
    uint64_t total_pixels;      // canvas width * canvas height
};

// Compares two images on the first image's canvas. When all four optional
// outputs are given, a successful call hands over the first image, the
// second image at canvas size and the canvas size; the caller frees both
// buffers. Otherwise every buffer is released inside. Returns 1 or 0 (reason
// in s_last_error; nothing written, nothing handed over).
int compute_metrics(const char *path_a, const char *path_b, image_metrics *metrics,
                    unsigned char **rgba_a_out, unsigned char **rgba_b_out,
                    int *width_out, int *height_out) noexcept;

// ---- phash.cpp ----

// The 32x32 grey thumbnail of a packed RGBA image.
void phash_thumbnail(const unsigned char *rgba, int w, int h, double thumb[32][32]) noexcept;
// The 64-bit hash of a thumbnail; bit k belongs to DCT coefficient k.
uint64_t phash_of_thumbnail(const double thumb[32][32]) noexcept;
// Loads the image and hashes it. Returns 1, or 0 with the loader's message
// in s_last_error (*hash_out untouched).
int compute_phash(const char *path, uint64_t *hash_out) noexcept;

#endif
