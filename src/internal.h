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

// ---- load.cpp: the only reader of input files ----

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

// A regular file's bytes decoded exactly as stbi_load decodes the file:
// through the fast PNG path (png_decode.h) where it applies, through stb
// otherwise. Packed RGBA released with large_free(), or NULL with the
// decoder's reason in stb_decode_failure().
unsigned char *decode_image_bytes(const unsigned char *bytes, size_t size, int *width_out, int *height_out) noexcept;

// The two files of a comparison, read in their order: the second file is
// opened only once the first has decoded, so a first file that fails never
// lets the second be read; and a second file with the first one's bytes
// (the common case when a visual test passes) is not decoded again, since
// equal bytes decode to equal pixels. Both files' contents stay held until
// close_input_pair.
struct input_pair {
    image_source a, b;  // empty until read
};

// Reads and decodes the first file: packed 8-bit RGBA (row 0 is the top
// row) that the caller owns and releases with large_free(), or NULL with the
// reason in s_last_error (*width_out and *height_out are then unspecified).
// Close the pair in either case.
unsigned char *decode_first(input_pair *pair, const char *path_a, int *width_out, int *height_out) noexcept;
// After decode_first succeeded: reads the second file and decodes it, as
// decode_first does. When it holds the first file's bytes it is not decoded:
// the result is NULL with *same_bytes set, and the first image stands for it.
// NULL without *same_bytes is a failure, with the reason in s_last_error.
unsigned char *decode_second(input_pair *pair, const char *path_b, int *width_out, int *height_out,
                             bool *same_bytes) noexcept;
void close_input_pair(input_pair *pair) noexcept;

// Both images of a pixel comparison on the first image's canvas.
struct canvas_pair {
    unsigned char *a;  // the first image
    unsigned char *r;  // the second image at canvas size; == a when both files hold the same bytes
    int width, height;
    bool resized;      // the second image had another size
    bool same_file;    // both files hold the same bytes (decoded once)
    // Only from load_canvas_pair with a canvas_request:
    bool padded;                  // both images on the larger canvas (canvas_request::pad)
    int a_width, a_height;        // the images' own sizes
    int b_width, b_height;
    uint64_t hash_a, hash_b;      // perceptual hashes as decoded (canvas_request::hashes)
};

// How the host's engine asks for a pair; the exported calls use the
// defaults.
struct canvas_request {
    // A second image of another size is not resized: both images are put
    // at the top-left corner of a canvas of the larger width and height,
    // the rest transparent black (0, 0, 0, 0).
    bool pad = false;
    // Each image's perceptual hash, computed as it is decoded.
    bool hashes = false;
};

// Loads both images with an input_pair and resizes the second to the
// canvas when the sizes differ. A null path fails with "Null image path or
// metrics pointer"; otherwise s_last_error is emptied first. Returns 1, or
// 0 with the reason in s_last_error and nothing held. Release the pair
// with release_canvas_pair.
int load_canvas_pair(const char *path_a, const char *path_b, canvas_pair *pair) noexcept;
int load_canvas_pair(const char *path_a, const char *path_b, const canvas_request &request, canvas_pair *pair) noexcept;
void release_canvas_pair(canvas_pair *pair) noexcept;

// ---- metrics.cpp ----

struct image_metrics {
    int identical;              // same size and equal decoded bytes
    float similarity;           // 0..100
    uint64_t different_pixels;  // pixels that differ by the match rule (match_rule.h)
    uint64_t total_pixels;      // canvas width * canvas height
};

// Compares two images on the first image's canvas and fills the record.
// Returns 1, or 0 with the reason in s_last_error (record not written).
int compute_metrics(const char *path_a, const char *path_b, image_metrics *metrics) noexcept;
// The same record for a loaded pair (resized or not; not for a padded one).
image_metrics metrics_of_canvas(const canvas_pair &pair) noexcept;

// ---- stats.cpp ----

// The statistics text of a record, as ovimar_stats gives it, into buf
// (1024 bytes hold it). 1, or 0 with the reason in s_last_error.
int format_stats(const image_metrics &metrics, char *buf, size_t size) noexcept;

// ---- phash.cpp ----

// The 32x32 grey thumbnail of a packed RGBA image.
void phash_thumbnail(const unsigned char *rgba, int w, int h, double thumb[32][32]) noexcept;
// The 64-bit hash of a thumbnail; bit k belongs to DCT coefficient k.
uint64_t phash_of_thumbnail(const double thumb[32][32]) noexcept;
// The hash of a packed RGBA image (thumbnail, then transform).
uint64_t hash_of_rgba(const unsigned char *rgba, int w, int h) noexcept;
// The perceptual similarity of two hashes, as ovimar_perceptual gives it.
float perceptual_of_hashes(uint64_t hash_a, uint64_t hash_b) noexcept;

// ---- diff.cpp ----

// Writes a difference image in the format the path's extension names. 1,
// or 0 with "Failed to write diff output file '%s'" in s_last_error.
int write_diff_file(const char *path, int w, int h, const unsigned char *rgba) noexcept;

// ---- seams for the tests and benchmarks (no exported call uses these) ----

// How many images the process has decoded (load.cpp).
uint64_t decode_count() noexcept;
// One file decoded on its own (load.cpp).
unsigned char *load_rgba(const char *path, int *width_out, int *height_out) noexcept;
// One file's hash (phash.cpp). Returns 1, or 0 with the loader's message in
// s_last_error (*hash_out untouched).
int compute_phash(const char *path, uint64_t *hash_out) noexcept;

#endif
