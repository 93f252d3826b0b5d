/*
 * Builds test images in memory, writes them with a private static copy of stb_image_write, and
 * reads files back either as raw bytes or as pixels through the reference decoder. A failure while
 * preparing a test's files aborts the process, since no later result would mean anything. Reading
 * and decoding instead report failure as an empty vector or an image of width 0, which the tests
 * check themselves. Both decoding routes end in one helper that takes over the decoder's buffer.
 */
#include "fixtures.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>

#include "reference_stb.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

// The cast makes the whole product size_t, so a large image doesn't overflow int.
Image::Image(int w, int h, Rgba fill) : width(w), height(h), px((size_t)w * h * 4) {
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = fill.r;
        px[i + 1] = fill.g;
        px[i + 2] = fill.b;
        px[i + 3] = fill.a;
    }
}

Rgba Image::at(int x, int y) const {
    // Pixels lie row by row, four bytes each: in a 10 pixel wide image, (3, 2) starts at byte (2 *
    // 10 + 3) * 4 = 92. Coordinates aren't checked, so the caller must keep them inside the image.
    const uint8_t *p = &px[((size_t)y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Rgba c) {
    uint8_t *p = &px[((size_t)y * width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

Image noisy_image(int w, int h, uint32_t seed) {
    Image img(w, h, {0, 0, 0, 255});
    // Unsigned arithmetic wraps in a defined way, so a given seed and size produce the same image
    // on every run.
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            state = state * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the noise runs from -8 to 7.
            const int noise = (int)(state >> 28) - 8;
            auto clamp = [](int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Red rises with x and green with y, each from 0 to 255, with noise of opposite sign,
            // and blue is a diagonal sawtooth. A width or height of 1 divides by 1, avoiding a
            // division by zero.
            img.set(x, y, {clamp(x * 255 / (w > 1 ? w - 1 : 1) + noise),
                           clamp(y * 255 / (h > 1 ? h - 1 : 1) - noise),
                           clamp(((x + y) * 7) % 256 + noise), 255});
        }
    }
    return img;
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char templ[] = "/tmp/ovimar-test-XXXXXX";
    const char *made = mkdtemp(templ);
    if (made == nullptr) abort();
    dir_ = made;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports filesystem errors there without throwing, which
    // matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void write_png(const std::string &path, const Image &img) {
    if (!stbi_write_png(path.c_str(), img.width, img.height, 4, img.px.data(), img.width * 4)) abort();
}

void write_bmp(const std::string &path, const Image &img) {
    if (!stbi_write_bmp(path.c_str(), img.width, img.height, 4, img.px.data())) abort();
}

void write_with_stb(const std::string &path, const Image &img, const std::string &format) {
    const char *p = path.c_str();
    // Stays 0 for a format name that matches none of the lines below, so a mistyped name aborts
    // just like a failed write.
    int ok = 0;
    if (format == "png") ok = stbi_write_png(p, img.width, img.height, 4, img.px.data(), img.width * 4);
    if (format == "jpg") ok = stbi_write_jpg(p, img.width, img.height, 4, img.px.data(), 90);
    if (format == "bmp") ok = stbi_write_bmp(p, img.width, img.height, 4, img.px.data());
    if (format == "tga") ok = stbi_write_tga(p, img.width, img.height, 4, img.px.data());
    if (!ok) abort();
}

void write_jpeg(const std::string &path, const Image &img, int quality) {
    if (!stbi_write_jpg(path.c_str(), img.width, img.height, 4, img.px.data(), quality)) abort();
}

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    // An empty vector skips the write and leaves an empty file. The fclose result is checked too,
    // because buffered bytes may fail only when they are flushed.
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    if (fclose(f) != 0) abort();
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// The decoder's pixels as an Image (width 0 when it failed); frees them.
static Image decoded(unsigned char *p, int w, int h) {
    // A null buffer returns this untouched image, with width 0 and no pixels. Otherwise the pixels
    // are copied before the buffer is freed, so the Image owns its memory.
    Image img;
    if (p == nullptr) return img;
    img.width = w;
    img.height = h;
    img.px.assign(p, p + (size_t)w * h * 4);
    free(p);
    return img;
}

Image decode(const std::string &path) {
    int w = 0, h = 0;
    unsigned char *p = reference_load(path.c_str(), &w, &h);
    return decoded(p, w, h);
}

std::vector<uint8_t> stb_png_bytes(int w, int h, const uint8_t *rgba) {
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(rgba, w * 4, w, h, 4, &len);
    std::vector<uint8_t> bytes;
    if (png != nullptr) bytes.assign(png, png + len);
    // Freed through stb's own macro to match its allocator. The vector already holds a copy, or
    // stays empty if encoding failed.
    STBIW_FREE(png);
    return bytes;
}

std::vector<uint8_t> stb_png_bytes_of(int w, int h, int channels, const uint8_t *pixels) {
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(pixels, w * channels, w, h, channels, &len);
    std::vector<uint8_t> bytes;
    if (png != nullptr) bytes.assign(png, png + len);
    STBIW_FREE(png);
    return bytes;
}

std::vector<uint8_t> stb_zlib_bytes(const std::vector<uint8_t> &data) {
    int len = 0;
    // The cast drops const only because stb's parameter isn't declared const.
    unsigned char *z = stbi_zlib_compress((unsigned char *)data.data(), (int)data.size(), &len, 8);
    std::vector<uint8_t> bytes;
    if (z != nullptr) bytes.assign(z, z + len);
    STBIW_FREE(z);
    return bytes;
}

Image decode_bytes(const std::vector<uint8_t> &bytes) {
    int w = 0, h = 0;
    unsigned char *p = reference_load_memory(bytes.data(), (int)bytes.size(), &w, &h);
    return decoded(p, w, h);
}

uint32_t float_bits(float f) {
    uint32_t bits;
    // memcpy copies the representation without breaking the aliasing rules: 1.0f gives 0x3F800000.
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::string identifier(const std::string &name) {
    std::string id = name;
    // isalnum is undefined for negative values other than EOF, so a char that may be signed is
    // cast first.
    for (char &c : id) c = isalnum((unsigned char)c) ? c : '_';
    return id;
}

std::string identical_stats(uint64_t pixels) {
    return "{\"identical\":true,\"similarity\":100.00,\"different_pixels\":0,\"total_pixels\":" +
           std::to_string(pixels) + "}";
}

std::string sample_file(const std::string &name) {
    return std::string(OVIMAR_SAMPLES_DIR) + "/" + name;
}
