/*
 * Builds the benchmark images in memory: a photo is decoded, then cut, painted over as a fake
 * desktop or rescaled. A failed decode or resize ends the process with status 2.
 */
#include "workloads.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stb_glue.h"

const char *const kBackgrounds = "/usr/share/backgrounds/mate";

Image load_image(const std::string &path) {
    Image img = decode(path);
    if (img.width == 0) {
        fprintf(stderr, "cannot read %s (install mate-backgrounds: scripts/setup.sh --bench)\n", path.c_str());
        exit(2);
    }
    return img;
}

// Copies row by row, four bytes per pixel, with no clipping: the region must lie wholly inside
// src.
Image crop(const Image &src, int x0, int y0, int w, int h) {
    Image out(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; y++)
        memcpy(&out.px[(size_t)y * w * 4], &src.px[((size_t)(y0 + y) * src.width + x0) * 4], (size_t)w * 4);
    return out;
}

void fill(Image &img, int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) img.set(x, y, c);
}

Image screenshot(const Image &wallpaper, bool changed) {
    // The wallpaper must measure at least 1920 x 1080, because crop does not clip.
    Image img = crop(wallpaper, 0, 0, 1920, 1080);
    fill(img, 0, 0, 1920, 28, {40, 44, 52, 255});
    fill(img, 300, 150, 1500, 850, {246, 246, 246, 255});
    fill(img, 300, 150, 1500, 190, {220, 222, 226, 255});
    for (int line = 0; line < 24; line++) {
        const int y = 220 + line * 24;
        // Row lengths vary within 400 to 999 but repeat on every run: row 4 gives 548, row 5 wraps
        // to 485.
        const int len = 400 + (line * 137) % 600;
        for (int x = 340; x < 340 + len; x += 9) fill(img, x, y, x + 6, y + 10, {60, 60, 70, 255});
    }
    fill(img, 1300, 780, 1460, 820, changed ? Rgba{200, 60, 60, 255} : Rgba{60, 120, 200, 255});
    if (changed) fill(img, 340, 220 + 10 * 24, 900, 230 + 10 * 24, {246, 246, 246, 255});
    return img;
}

Image resized(const Image &src, int w, int h) {
    Image out(w, h, {0, 0, 0, 0});
    if (!stb_resize_rgba(src.px.data(), src.width, src.height, out.px.data(), w, h)) exit(2);
    return out;
}
