// Helpers shared by the tests: a scratch folder, images built in memory and
// written with stb_image_write, and decoding of what the library wrote.
#ifndef OVIMAR_TESTS_FIXTURES_H
#define OVIMAR_TESTS_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

struct Rgba {
    uint8_t r, g, b, a;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;  // packed RGBA

    Image() = default;
    Image(int w, int h, Rgba fill);
    Rgba at(int x, int y) const;
    void set(int x, int y, Rgba c);
};

// A photo-like test pattern: smooth gradients with deterministic noise.
Image noisy_image(int w, int h, uint32_t seed);

// A fresh folder for one test, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

void write_png(const std::string &path, const Image &img);
void write_bmp(const std::string &path, const Image &img);
// Writes with stb_image_write's file functions, as the library's default
// settings do: format "png" (stride w * 4), "jpg" (quality 90), "bmp" or
// "tga" (run-length coded).
void write_with_stb(const std::string &path, const Image &img, const std::string &format);
// JPEG (colour only) at the given quality.
void write_jpeg(const std::string &path, const Image &img, int quality);
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_bytes(const std::string &path);

// Decodes with the reference stb_image (reference_stb.h); width 0 when it fails.
Image decode(const std::string &path);

// stbi_write_png_to_mem's bytes for packed RGBA (stride w * 4) at stb's
// defaults: the reference for the library's own PNG writer.
std::vector<uint8_t> stb_png_bytes(int w, int h, const uint8_t *rgba);
// The same for packed pixels of 1 to 4 channels (grey, grey-alpha, RGB, RGBA).
std::vector<uint8_t> stb_png_bytes_of(int w, int h, int channels, const uint8_t *pixels);
// stbi_zlib_compress's stream for bytes, at the PNG writer's level 8.
std::vector<uint8_t> stb_zlib_bytes(const std::vector<uint8_t> &data);
// Decodes an image held in memory with the reference stb_image; width 0 when it fails.
Image decode_bytes(const std::vector<uint8_t> &bytes);

uint32_t float_bits(float f);

// A name made a test-name identifier: every character but letters and
// digits becomes '_' ("cut20.png" gives "cut20_png").
std::string identifier(const std::string &name);

// ovimar_stats' text for two identical images of `pixels` pixels.
std::string identical_stats(uint64_t pixels);

// A file of samples/.
std::string sample_file(const std::string &name);

#endif
