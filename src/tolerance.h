// The colour-tolerance rule: two pixels differ when their YIQ colour
// distance exceeds a threshold, optionally leaving out anti-aliasing.
#ifndef OVIMAR_TOLERANCE_H
#define OVIMAR_TOLERANCE_H

#include <stdint.h>

enum tolerance_mark : uint8_t { TOL_SAME = 0, TOL_COUNTED = 1, TOL_ANTIALIASED = 2 };

struct tolerance_rule {
    double threshold;          // 0..1
    bool ignore_antialiasing;  // pixels over the threshold that are anti-aliasing are not counted
};

struct tolerance_counts {
    uint64_t counted;      // pixels over the threshold that count
    uint64_t antialiased;  // pixels over the threshold ignored as anti-aliasing
};

// a, b: two packed RGBA canvases of width x height, a the expected image.
// marks: width * height bytes receiving one tolerance_mark per pixel, or
// nullptr when only the counts are wanted.
tolerance_counts classify_tolerance(const unsigned char *a, const unsigned char *b, int width, int height,
                                    tolerance_rule rule, uint8_t *marks) noexcept;

#endif
