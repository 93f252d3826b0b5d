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

#include <stdio.h>

// One input file, read once: a regular file's whole contents, or an open
// stream for files that cannot be sized.
struct image_source {
    unsigned char *bytes;  // NULL when read as a stream
    size_t size;
    FILE *stream;
};

// Opens and reads a file for decoding. On failure ("Unable to open file",
// also for a null path) the message is in s_last_error and nothing is held.
int open_source(const char *path, image_source *src) noexcept;
void close_source(image_source *src) noexcept;
// True when both files were read whole and hold the same bytes: they decode
// to the same pixels (decoding is deterministic), so one decode serves both.
bool same_source_bytes(const image_source *x, const image_source *y) noexcept;
// Decodes to packed 8-bit RGBA (row 0 is the top row), owned by the caller
// and released with large_free(). On failure returns NULL with the reason in
// s_last_error; *width_out and *height_out are then unspecified.
unsigned char *decode_source(const char *path, image_source *src, int *width_out, int *height_out) noexcept;

// open_source + decode_source + close_source.
unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept;

// ---- metrics.cpp ----

// The pixel match rule, shared by the comparison and the difference image:
// two RGBA pixels differ when their largest absolute channel difference
// exceeds this (3 or more); otherwise they match.
static const int kMatchTolerance = 2;

static inline int largest_channel_difference(const unsigned char *a, const unsigned char *b) {
    int largest = 0;
    for (int c = 0; c < 4; c++) {
        const int d = a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
        largest = d > largest ? d : largest;
    }
    return largest;
}

struct image_metrics {
    int identical;              // same size and equal decoded bytes
    float similarity;           // 0..100
    uint64_t different_pixels;  // pixels whose largest channel difference is > 2
    uint64_t total_pixels;      // canvas width * canvas height
};

// Both images of a comparison on the first image's canvas.
struct canvas_pair {
    unsigned char *a;  // the first image
    unsigned char *r;  // the second image at canvas size; == a for two files with equal bytes
    int width, height;
    bool resized;      // the second image had another size
    bool same_file;    // both files hold the same bytes (decoded once)
};

// Loads both images (the first before the second file is opened) and
// resizes the second to the canvas when the sizes differ. Empties
// s_last_error first. Returns 1, or 0 with the reason in s_last_error and
// nothing held. Release the pair with release_canvas_pair.
int load_canvas_pair(const char *path_a, const char *path_b, canvas_pair *pair) noexcept;
void release_canvas_pair(canvas_pair *pair) noexcept;

// Compares two images on the first image's canvas and fills the record.
// Returns 1, or 0 with the reason in s_last_error (record not written).
int compute_metrics(const char *path_a, const char *path_b, image_metrics *metrics) noexcept;

// ---- phash.cpp ----

// The 32x32 grey thumbnail of a packed RGBA image.
void phash_thumbnail(const unsigned char *rgba, int w, int h, double thumb[32][32]) noexcept;
// The 64-bit hash of a thumbnail; bit k belongs to DCT coefficient k.
uint64_t phash_of_thumbnail(const double thumb[32][32]) noexcept;
// Loads the image and hashes it. Returns 1, or 0 with the loader's message
// in s_last_error (*hash_out untouched).
int compute_phash(const char *path, uint64_t *hash_out) noexcept;

#endif
