// Small crafted image files for the hostile-input table and the fuzzers'
// seeds: an intact file of each of the nine formats, and damaged variants.
#ifndef OVIMAR_TESTS_HOSTILE_FILES_H
#define OVIMAR_TESTS_HOSTILE_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fixtures.h"

typedef std::vector<uint8_t> Bytes;

// The picture every intact file holds (16 x 12, opaque).
Image hostile_picture();

struct HostileFile {
    std::string name;    // also the file name the test writes; its extension is the format's
    std::string intact;  // name of the intact file it was made from ("" for none)
    Bytes bytes;
};

// Intact files first (names "intact.png", "intact.jpg", ...), then every
// damaged variant.
std::vector<HostileFile> hostile_files();

// One small intact file of each variant the decoders read differently:
// PNG (palette, grey, 16-bit, interlaced), JPEG (baseline, progressive),
// BMP (8, 24 and 32 bits, RLE), GIF, PSD (raw, RLE), PIC, PNM (P5, P6),
// HDR (flat, narrow flat, RLE) and TGA (raw and RLE; truecolour, grey and
// colour-mapped).
std::vector<HostileFile> format_variants();

// Small files of the pixel layouts the decoder converts to RGBA: grey,
// grey with alpha, 16-bit RGB and palette (with transparency) PNGs, and a
// GIF ("grey.png", "grey_alpha.png", "rgb16.png", "palette.png",
// "tiny.gif"; their pixels are listed in load_test.cpp).
std::vector<HostileFile> layout_files();

// A 54-byte 24-bit BMP header declaring a size, with no pixel data.
Bytes bmp_header(int32_t w, int32_t h);
// A GIF whose first block is its trailer: stb fails it without a reason.
Bytes trailer_first_gif();

#endif
