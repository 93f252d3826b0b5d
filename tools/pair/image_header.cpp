// The host's own copy of stb_image, used for its header readers (stbi_info)
// and to read back the difference images that the library writes; the
// inputs are decoded by the library alone.
#include "pair/image_header.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <climits>

header_size read_header_size(const std::string &path) {
    header_size h;
    int w = 0, ht = 0, comp = 0;
    if (!stbi_info(path.c_str(), &w, &ht, &comp)) {
        const char *why = stbi_failure_reason();
        h.reason = why ? why : "unreadable header";
        return h;
    }
    h.known = true;
    h.width = w < 0 ? -int64_t(w) : int64_t(w);
    h.height = ht < 0 ? -int64_t(ht) : int64_t(ht);
    return h;
}

decoded_image::~decoded_image() { stbi_image_free(pixels); }

bool decode_rgba(const std::string &path, decoded_image *out, std::string *reason) {
    int w = 0, h = 0, comp = 0;
    unsigned char *p = stbi_load(path.c_str(), &w, &h, &comp, 4);
    if (!p) {
        const char *why = stbi_failure_reason();
        *reason = why ? why : "cannot be decoded";
        return false;
    }
    stbi_image_free(out->pixels);
    out->pixels = p;
    out->width = w;
    out->height = h;
    return true;
}

bool encode_png_rgba(const unsigned char *pixels, int width, int height, std::string *png) {
    // stb_image_write counts the filtered rows' bytes in an int.
    if (width <= 0 || height <= 0 || int64_t(width) * 4 + 1 > INT_MAX / int64_t(height)) return false;
    png->clear();
    auto sink = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), size_t(size));
    };
    return stbi_write_png_to_func(sink, png, width, height, 4, pixels, width * 4) != 0;
}
