// The comparison engine: the library's own units put together for the host
// program, which links them directly rather than through the exported calls.
// A pair is read and decoded once, and everything the host reports about it
// comes from those pixels: the library's figures (the same bits as
// ovimar_similarity and ovimar_stats), the perceptual similarity (as
// ovimar_perceptual), the difference image (the same bytes as ovimar_diff),
// and the per-pixel marks that regions, masks, overlays and the colour
// tolerance work from. Nothing here is exported.
#ifndef OVIMAR_ENGINE_H
#define OVIMAR_ENGINE_H

#include <stdint.h>

#include "internal.h"
#include "tolerance.h"

// Loads both images as the exported calls do (the second file read only once
// the first decoded, a second file with the first one's bytes decoded once,
// the second image resized onto the first one's canvas), or padded when the
// request asks. 1, or 0 with the library's message in engine_error().
// Release with engine_release in either case.
int engine_load(const char *path_a, const char *path_b, const canvas_request &request, canvas_pair *pair) noexcept;
void engine_release(canvas_pair *pair) noexcept;

// The library's message for the last failure.
const char *engine_error() noexcept;

// The record compute_metrics gives for the pair (not for a padded one).
image_metrics engine_metrics(const canvas_pair &pair) noexcept;

// ovimar_stats's text for the record into buf (1024 bytes). 1, or 0 with
// the library's message.
int engine_stats_text(const image_metrics &metrics, char *buf, size_t size) noexcept;

// ovimar_perceptual's figure, from the hashes of a pair loaded with
// canvas_request::hashes.
float engine_perceptual(const canvas_pair &pair) noexcept;
// ovimar_perceptual itself, for a command that needs nothing else: each
// image decoded, hashed and released before the next.
float engine_perceptual_files(const char *path_a, const char *path_b) noexcept;

// Which pixels count: the library's match rule (a channel differs by 3 or
// more), or the colour tolerance.
struct engine_rule {
    bool tolerance = false;
    tolerance_rule yiq = {0.0, true};
};

struct engine_counts {
    uint64_t counted = 0;      // TOL_COUNTED marks
    uint64_t antialiased = 0;  // TOL_ANTIALIASED marks
};

// One tolerance_mark per canvas pixel into marks (width * height bytes).
// Under the match rule a pixel is TOL_COUNTED when it differs; on a padded
// canvas every pixel that lies outside either image counts.
engine_counts engine_mark(const canvas_pair &pair, const engine_rule &rule, uint8_t *marks) noexcept;

// Renders the difference image over the first image, in place (the first
// image's pixels are gone afterwards). Without marks: the library's rule and
// bytes (ovimar_diff's). With marks: TOL_COUNTED pixels red (255, 0, 0),
// TOL_ANTIALIASED pixels yellow (255, 255, 0), every other pixel the
// library's grey of the first image.
void engine_render(canvas_pair *pair, const uint8_t *marks) noexcept;

// Writes a rendered difference image as ovimar_diff writes it (format by
// the extension). 1, or 0 with the library's message in engine_error().
int engine_write(const char *path, const canvas_pair &pair) noexcept;

// Decodes one file as the exported calls do: packed RGBA of *width x
// *height that the caller releases with engine_free_pixels, or null with
// the library's message in engine_error().
unsigned char *engine_decode(const char *path, int *width, int *height) noexcept;
void engine_free_pixels(unsigned char *pixels) noexcept;

// How many images this process has decoded.
uint64_t engine_decode_count() noexcept;

#endif
