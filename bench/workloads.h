// The benchmarks' inputs, made from Debian's mate-backgrounds photos
// (scripts/setup.sh --bench installs them).
#ifndef OVIMAR_BENCH_WORKLOADS_H
#define OVIMAR_BENCH_WORKLOADS_H

#include <string>

#include "fixtures.h"

extern const char *const kBackgrounds;

// Decodes a file or exits with a hint about the missing package.
Image load_image(const std::string &path);
// The w x h region at (x0, y0).
Image crop(const Image &src, int x0, int y0, int w, int h);
void fill(Image &img, int x0, int y0, int x1, int y1, Rgba c);
// A desktop screenshot: a wallpaper, a panel and a window with lines of
// "text"; the changed version has another button colour and one line less.
Image screenshot(const Image &wallpaper, bool changed);
// stb_image_resize2 to w x h, or exit.
Image resized(const Image &src, int w, int h);

#endif
