/*
 * Carries one decoded pair of images through loading, measuring, marking, rendering and writing,
 * mostly by handing the pair to the library's own functions. The marking and the painting of marks
 * are done here: engine_mark fills one byte per pixel and counts them, and engine_render turns
 * those bytes into colours. Both work on the pair's first canvas, which rendering overwrites, so
 * metrics and marks must be taken before engine_render, and engine_write called after it. Error
 * text lives in one process-wide buffer, so a later failure replaces an earlier message.
 */
#include "engine.h"

#include <string.h>

#include "diff_render.h"
#include "large_alloc.h"
#include "match_rule.h"

int engine_load(const char *path_a, const char *path_b, const canvas_request &request, canvas_pair *pair) noexcept {
    // Cleared before loading because engine_release tests pair->a to decide whether there is
    // something to release.
    pair->a = pair->r = nullptr;
    return load_canvas_pair(path_a, path_b, request, pair);
}

void engine_release(canvas_pair *pair) noexcept {
    if (pair->a != nullptr) release_canvas_pair(pair);
}

const char *engine_error() noexcept { return s_last_error; }

image_metrics engine_metrics(const canvas_pair &pair) noexcept { return metrics_of_canvas(pair); }

int engine_stats_text(const image_metrics &metrics, char *buf, size_t size) noexcept {
    return format_stats(metrics, buf, size);
}

float engine_perceptual(const canvas_pair &pair) noexcept { return perceptual_of_hashes(pair.hash_a, pair.hash_b); }

float engine_perceptual_files(const char *path_a, const char *path_b) noexcept {
    return ovimar_perceptual(path_a, path_b);
}

// The match rule's marks: equal 16-byte runs (four pixels) are skipped whole,
// since most pixels of a compared pair are equal.
static uint64_t mark_match_rule(const unsigned char *a, const unsigned char *r, uint64_t n, uint8_t *marks) {
    uint64_t counted = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
        if (memcmp(a + 4 * i, r + 4 * i, 16) == 0) {
            memset(marks + i, TOL_SAME, 4);
            continue;
        }
        for (uint64_t k = i; k < i + 4; k++) {
            // With a tolerance of 2, a largest difference of 2 is still TOL_SAME and 3 is
            // TOL_COUNTED.
            const bool differs = largest_channel_difference(a + 4 * k, r + 4 * k) > kMatchTolerance;
            marks[k] = differs ? TOL_COUNTED : TOL_SAME;
            counted += differs;
        }
    }
    // The last one to three pixels when n is not a multiple of 4: for n = 10, pixels 8 and 9.
    for (; i < n; i++) {
        const bool differs = largest_channel_difference(a + 4 * i, r + 4 * i) > kMatchTolerance;
        marks[i] = differs ? TOL_COUNTED : TOL_SAME;
        counted += differs;
    }
    return counted;
}

engine_counts engine_mark(const canvas_pair &pair, const engine_rule &rule, uint8_t *marks) noexcept {
    const uint64_t w = (uint64_t)pair.width, h = (uint64_t)pair.height, n = w * h;
    engine_counts counts;
    // No pixel is compared here; both counts stay at their initial zero.
    if (pair.same_file) {
        memset(marks, TOL_SAME, n);
        return counts;
    }
    if (rule.tolerance) {
        const tolerance_counts t = classify_tolerance(pair.a, pair.r, pair.width, pair.height, rule.yiq, marks);
        counts.counted = t.counted;
        counts.antialiased = t.antialiased;
    } else {
        counts.counted = mark_match_rule(pair.a, pair.r, n, marks);
    }
    if (pair.padded) {
        // Outside the part both images cover, one side is padding: those
        // pixels always differ.
        const uint64_t cw = (uint64_t)(pair.a_width < pair.b_width ? pair.a_width : pair.b_width);
        const uint64_t ch = (uint64_t)(pair.a_height < pair.b_height ? pair.a_height : pair.b_height);
        for (uint64_t y = 0; y < h; y++) {
            uint8_t *row = marks + y * w;
            // Rows within the common height start at the common width, rows below it at 0. On a 5
            // x 4 canvas with a 3 x 2 common part, rows 0-1 cover x = 3-4 and rows 2-3 the whole
            // row.
            for (uint64_t x = y < ch ? cw : 0; x < w; x++) {
                // The totals must keep agreeing with the marks: an antialiased pixel moves from
                // one count to the other, and one already counted is not added twice.
                if (row[x] == TOL_ANTIALIASED) counts.antialiased--;
                if (row[x] != TOL_COUNTED) counts.counted++;
                row[x] = TOL_COUNTED;
            }
        }
    }
    return counts;
}

void engine_render(canvas_pair *pair, const uint8_t *marks) noexcept {
    const uint64_t n = (uint64_t)pair->width * (uint64_t)pair->height;
    if (marks == nullptr) {
        render_diff(pair->a, pair->r, n);
        return;
    }
    // The first image against itself matches everywhere: all grey. Then
    // the marked pixels are painted over it.
    render_diff(pair->a, pair->a, n);
    static const unsigned char kRed[4] = {255, 0, 0, 255}, kYellow[4] = {255, 255, 0, 255};
    for (uint64_t i = 0; i < n; i++) {
        if (marks[i] == TOL_COUNTED) memcpy(pair->a + 4 * i, kRed, 4);
        else if (marks[i] == TOL_ANTIALIASED) memcpy(pair->a + 4 * i, kYellow, 4);
    }
}

int engine_write(const char *path, const canvas_pair &pair) noexcept {
    return write_diff_file(path, pair.width, pair.height, pair.a);
}

unsigned char *engine_decode(const char *path, int *width, int *height) noexcept {
    // Drops the message of an earlier failure, so that it cannot be taken for this call's.
    clear_error();
    return load_rgba(path, width, height);
}

void engine_free_pixels(unsigned char *pixels) noexcept { large_free(pixels); }

uint64_t engine_decode_count() noexcept { return decode_count(); }
