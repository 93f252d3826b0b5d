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

// Encodes width x height RGBA pixels (rows packed) as a PNG into *png with
// stb_image_write. false when the image is too large for it or it fails.
bool encode_png_rgba(const unsigned char *pixels, int width, int height, std::string *png);

// Encodes width x height pixels of channels bytes each (3: RGB, 4: RGBA;
// rows packed) as a PNG with stb_image_write's own choice of row filters.
bool encode_png(const unsigned char *pixels, int width, int height, int channels, std::string *png);

#endif
