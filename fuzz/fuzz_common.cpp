/*
 * Gives fuzz targets files to work on and header checks that decide how much work an input gets.
 * Paths lie in one temporary folder, created on first request and shared by later runs in the
 * process. The size checks read headers through a private stb copy, without decoding pixels.
 */
#include "fuzz_common.h"

#include <stdio.h>
#include <stdlib.h>

#include <string.h>
#include <unistd.h>

#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb_image.h>

static std::string scratch_dir;

static void remove_scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir, ignored);
}

std::string fuzz_path(const char *name) {
    if (scratch_dir.empty()) {
        char templ[] = "/tmp/ovimar-fuzz-XXXXXX";
        if (mkdtemp(templ) == nullptr) abort();
        scratch_dir = templ;
        // Registered once, as the folder name stays set until exit.
        atexit(remove_scratch_dir);
    }
    return scratch_dir + "/" + name;
}

std::string fuzz_null_output(const char *name) {
    const std::string path = fuzz_path(name);
    // access follows the link, so symlink runs only while the name does not resolve.
    if (access(path.c_str(), F_OK) != 0 && symlink("/dev/null", path.c_str()) != 0) abort();
    return path;
}

static bool declares_huge_png_chunk(const uint8_t *data, size_t size) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < 8 || memcmp(data, signature, 8) != 0) return false;
    for (size_t pos = 8; pos + 8 <= size;) {
        const uint32_t length = (uint32_t)data[pos] << 24 | data[pos + 1] << 16 | data[pos + 2] << 8 | data[pos + 3];
        if (length > (1u << 24)) return true;
        // Length, type and checksum take 12 bytes besides the data: a 13-byte IHDR at 8 puts the
        // next chunk at 33.
        pos += 12 + (size_t)length;
    }
    return false;
}

bool fuzz_write(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors from flushing buffered bytes.
    return fclose(f) == 0 && ok;
}

bool fuzz_too_large(const uint8_t *data, size_t size) {
    int w = 0, h = 0, comp = 0;
    // stb takes the length as an int, so longer inputs are refused before the cast below.
    if (size > (size_t)0x7FFFFFFF || declares_huge_png_chunk(data, size)) return true;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) {
        // stb's PIC info call reads the channel packets after the size and
        // fails on a packet it does not take; its loader allocates (and
        // fills) the canvas before it reads them.
        static const uint8_t pic[4] = {0x53, 0x80, 0xF6, 0x34};
        if (size < 96 || memcmp(data, pic, 4) != 0 || memcmp(data + 88, "PICT", 4) != 0) return false;
        w = data[92] << 8 | data[93];
        h = data[94] << 8 | data[95];
    }
    // A top-down BMP reports a negative height; the decoder takes its size.
    return llabs((long long)w) * llabs((long long)h) > kFuzzMaxPixels;
}

bool fuzz_small_canvas(const uint8_t *data, size_t size) {
    int w = 0, h = 0, comp = 0;
    if (size > (size_t)0x7FFFFFFF) return false;
    // An unreadable header counts as small, so such input still gets the full run and exercises
    // the failure paths.
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return true;
    return llabs((long long)w) * llabs((long long)h) <= 32 * 32;
}
