// Placeholder scalar version of the colour-tolerance rule.
#include "tolerance.h"

#include <string.h>

namespace {

struct yiq_colour { double y, i, q; };

// Composites the pixel over white, so colour under low alpha counts for little: a channel of 0
// with alpha 51 becomes 255 - 255 * 0.2 = 204, and alpha 0 gives 255 whatever the stored colour.
inline void blended(const unsigned char *p, double *r, double *g, double *b) {
    *r = p[0]; *g = p[1]; *b = p[2];
    if (p[3] < 255) {
        const double a = p[3] / 255.0;
        *r = 255 + (*r - 255) * a;
        *g = 255 + (*g - 255) * a;
        *b = 255 + (*b - 255) * a;
    }
}
// Uses the same weights as y in colour_delta, but keeps the sign of a difference, which
// antialiased needs to tell darker from brighter.
inline double luma(const unsigned char *p) {
    double r, g, b;
    blended(p, &r, &g, &b);
    return r * 0.29889531 + g * 0.58662247 + b * 0.11448223;
}
// Returns a weighted sum of squares, so the result is a squared distance and never negative.
// Pixels with different bytes can still give 0, such as two fully transparent ones.
inline double colour_delta(const unsigned char *p, const unsigned char *q) {
    if (memcmp(p, q, 4) == 0) return 0;
    double r1, g1, b1, r2, g2, b2;
    blended(p, &r1, &g1, &b1);
    blended(q, &r2, &g2, &b2);
    const double y = (r1 * 0.29889531 + g1 * 0.58662247 + b1 * 0.11448223) - (r2 * 0.29889531 + g2 * 0.58662247 + b2 * 0.11448223);
    const double i = (r1 * 0.59597799 - g1 * 0.27417610 - b1 * 0.32180189) - (r2 * 0.59597799 - g2 * 0.27417610 - b2 * 0.32180189);
    const double q2 = (r1 * 0.21147017 - g1 * 0.52261711 + b1 * 0.31114694) - (r2 * 0.21147017 - g2 * 0.52261711 + b2 * 0.31114694);
    return 0.5053 * y * y + 0.299 * i * i + 0.1957 * q2 * q2;
}
// The cast comes first so that the offset is computed in size_t and not in int.
inline const unsigned char *at(const unsigned char *img, int w, int x, int y) { return img + ((size_t)y * w + x) * 4; }
bool many_siblings(const unsigned char *img, int x1, int y1, int w, int h) {
    const int x0 = x1 > 0 ? x1 - 1 : 0, y0 = y1 > 0 ? y1 - 1 : 0;
    const int x2 = x1 < w - 1 ? x1 + 1 : w - 1, y2 = y1 < h - 1 ? y1 + 1 : h - 1;
    // A pixel on the border starts at 1 to make up for its missing neighbours: it needs two
    // identical ones to pass, an inner pixel three.
    int zeroes = (x1 == x0 || x1 == x2 || y1 == y0 || y1 == y2) ? 1 : 0;
    const unsigned char *c = at(img, w, x1, y1);
    for (int x = x0; x <= x2; x++)
        for (int y = y0; y <= y2; y++) {
            if (x == x1 && y == y1) continue;
            if (memcmp(c, at(img, w, x, y), 4) == 0) zeroes++;
            if (zeroes > 2) return true;
        }
    return false;
}
// Looks for a pixel on a gradient between a darker and a brighter neighbour, at least one of which
// lies in a flat area in both images.
bool antialiased(const unsigned char *img, int x1, int y1, int w, int h, const unsigned char *other) {
    const int x0 = x1 > 0 ? x1 - 1 : 0, y0 = y1 > 0 ? y1 - 1 : 0;
    const int x2 = x1 < w - 1 ? x1 + 1 : w - 1, y2 = y1 < h - 1 ? y1 + 1 : h - 1;
    int zeroes = (x1 == x0 || x1 == x2 || y1 == y0 || y1 == y2) ? 1 : 0;
    double mn = 0, mx = 0;
    int minx = 0, miny = 0, maxx = 0, maxy = 0;
    const unsigned char *c = at(img, w, x1, y1);
    for (int x = x0; x <= x2; x++)
        for (int y = y0; y <= y2; y++) {
            if (x == x1 && y == y1) continue;
            const unsigned char *n = at(img, w, x, y);
            const double d = memcmp(c, n, 4) == 0 ? 0.0 : luma(c) - luma(n);
            // Neighbours of equal luma count here too, even when their colours differ.
            if (d == 0) {
                // A third match means a flat area, not an edge.
                if (++zeroes > 2) return false;
            } else if (d < mn) {
                // Negative d means the neighbour is brighter, so mn ends at the brightest one and
                // mx at the darkest.
                mn = d; minx = x; miny = y;
            } else if (d > mx) {
                mx = d; maxx = x; maxy = y;
            }
        }
    if (mn == 0 || mx == 0) return false;
    return (many_siblings(img, minx, miny, w, h) && many_siblings(other, minx, miny, w, h)) ||
           (many_siblings(img, maxx, maxy, w, h) && many_siblings(other, maxx, maxy, w, h));
}

}  // namespace

tolerance_counts classify_tolerance(const unsigned char *a, const unsigned char *b, int width, int height,
                                    tolerance_rule rule, uint8_t *marks) noexcept {
    tolerance_counts counts = {0, 0};
    // The threshold is squared to match colour_delta's squared distance: 0.1 gives a limit of
    // 352.15.
    const double max_delta = 35215 * rule.threshold * rule.threshold;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const size_t i = (size_t)y * width + x;
            uint8_t m = TOL_SAME;
            if (colour_delta(a + 4 * i, b + 4 * i) > max_delta) {
                // Either image may hold the smoothed edge, so each is tried as the one examined.
                if (rule.ignore_antialiasing &&
                    (antialiased(a, x, y, width, height, b) || antialiased(b, x, y, width, height, a))) {
                    m = TOL_ANTIALIASED;
                    counts.antialiased++;
                } else {
                    m = TOL_COUNTED;
                    counts.counted++;
                }
            }
            if (marks) marks[i] = m;
        }
    return counts;
}
