#include "fuzz_common.h"

#include <stdio.h>
#include <stdlib.h>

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
        atexit(remove_scratch_dir);
    }
    return scratch_dir + "/" + name;
}

bool fuzz_write(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
    return fclose(f) == 0 && ok;
}

bool fuzz_too_large(const uint8_t *data, size_t size) {
    int w = 0, h = 0, comp = 0;
    if (size > (size_t)0x7FFFFFFF) return true;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return false;
    // A top-down BMP reports a negative height; the decoder takes its size.
    return llabs((long long)w) * llabs((long long)h) > kFuzzMaxPixels;
}

bool fuzz_small_canvas(const uint8_t *data, size_t size) {
    int w = 0, h = 0, comp = 0;
    if (size > (size_t)0x7FFFFFFF) return false;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return true;
    return llabs((long long)w) * llabs((long long)h) <= 256 * 256;
}
