// PNG files made to order, for the PNG decoder's differential tests and
// its fuzz seeds: every colour type and bit depth, each filter alone or one
// per row, zlib levels, IDAT chunks split and empty, interlacing, palette
// and tRNS, and damaged or unusual files (chunk order, header fields,
// hand-made DEFLATE streams, filter bytes, too little or too much data).
#ifndef OVIMAR_TESTS_PNG_FILES_H
#define OVIMAR_TESTS_PNG_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct PngRecipe {
    int width = 1, height = 1;
    int colour = 2;   // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey-alpha, 6 RGBA
    int depth = 8;    // bits per sample
    bool interlaced = false;
    int filter = -1;  // 0 to 4 on every row, or -1 for a random one per row
    int level = 6;    // zlib level
    uint32_t seed = 1;
    size_t idat_split = 0;     // IDAT chunks of at most this many bytes (0: one chunk)
    bool empty_idats = false;  // empty IDAT chunks first, between the others and last
    bool iphone = false;       // a CgBI chunk first and a bare DEFLATE stream
    bool trns = false;         // a tRNS chunk (palette alpha, or one colour made transparent)
};

// The filtered, unpacked scanlines of the recipe's image (Adam7 passes when
// interlaced), before compression.
Bytes png_scanlines(const PngRecipe &recipe);
// The whole file.
Bytes make_png(const PngRecipe &recipe);
// A file with the given chunks after the signature (type, data; CRCs made).
Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>> &chunks);
// IHDR's 13 bytes.
Bytes png_ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0);

// What a case is for: the fast path must decode it, must leave it to stb,
// or either (the outcome must equal stb's in every case).
enum PngPath { PNG_FAST, PNG_STB, PNG_EITHER };

struct PngCase {
    std::string name;
    Bytes bytes;
    PngPath path;
};

// The generated table: 8-bit grey, grey-alpha, RGB and RGBA at widths 1 to
// 300, each filter alone and a random filter per row, zlib levels 0, 1, 6
// and 9 (all PNG_FAST); and 16-bit, low-depth, palette, tRNS and
// interlaced files (PNG_STB). `quick` takes every third width.
std::vector<PngCase> png_table(bool quick);
// Split and empty IDAT chunks, CgBI, chunk order and lengths, header
// fields, filter bytes, too little and too much data, and the hand-made
// DEFLATE streams (codes 286 and 287, distance codes 30 and 31, bad
// distances, stored-block lengths, header checks, Adler-32, incomplete and
// over-subscribed codes).
std::vector<PngCase> png_anomalies();
// A grey image of w x h zero pixels whose zlib stream (fixed codes, one
// literal then copies of 258 bytes) decodes in full: a large image from a
// small file.
Bytes png_zero_grey(uint32_t w, uint32_t h);
// One small file of each 8-bit colour type, in several IDAT chunks, for
// cutting at every offset and flipping bytes.
std::vector<PngCase> png_small_files();

#endif
