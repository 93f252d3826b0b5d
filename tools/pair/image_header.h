// Reading an image's declared size from its header, without decoding it.
#ifndef OVIMAR_TOOLS_PAIR_IMAGE_HEADER_H
#define OVIMAR_TOOLS_PAIR_IMAGE_HEADER_H

#include <cstdint>
#include <string>

struct header_size {
    bool known = false;
    int64_t width = 0, height = 0;  // magnitudes (a top-down BMP declares a negative height)
    std::string reason;             // why the size is unknown
    uint64_t pixels() const { return uint64_t(width) * uint64_t(height); }
};

// Reads the header of the file at path (a regular file) with stb_image's
// info functions, which look at the header only.
header_size read_header_size(const std::string &path);

// An image decoded to RGBA by the host's stb_image (4 bytes per pixel, rows
// packed, top row first); released with the record.
struct decoded_image {
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    decoded_image() = default;
    decoded_image(const decoded_image &) = delete;
    decoded_image &operator=(const decoded_image &) = delete;
    ~decoded_image();
};

// Decodes the file at path. Used for the difference images the library
// wrote (the inputs are the library's to decode). false with stb_image's
// reason.
bool decode_rgba(const std::string &path, decoded_image *out, std::string *reason);

// Encodes width x height RGBA pixels (rows packed) as a PNG into *png with
// stb_image_write. false when the image is too large for it or it fails.
bool encode_png_rgba(const unsigned char *pixels, int width, int height, std::string *png);

#endif
