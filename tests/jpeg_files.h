// JPEG files made to order, for the JPEG decoder's differential tests and
// its fuzz seeds, by Debian's libjpeg-turbo-progs (cjpeg and jpegtran) and,
// for CMYK and YCCK, Pillow: every sampling factor set stb accepts, grey
// and RGB, restart intervals, sizes around MCU boundaries, every quality,
// optimised and 16-bit tables, progressive and arithmetic-coded files; and
// damaged ones (truncations, flipped bits, edited markers).
#ifndef OVIMAR_TESTS_JPEG_FILES_H
#define OVIMAR_TESTS_JPEG_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// What a case is for: the fast path must decode it, must leave it to stb,
// or either (the outcome must equal stb's in every case).
enum JpegPath { JPEG_FAST, JPEG_STB, JPEG_EITHER };

struct JpegCase {
    std::string name;
    Bytes bytes;
    JpegPath path;
};

// cjpeg's file for a photo-like w x h image (grey when `grey`) with the
// given options; empty when cjpeg refuses them.
Bytes cjpeg_file(int w, int h, bool grey, const std::string &options, uint32_t seed = 1);
// cjpeg's file for an RGBA image (alpha dropped), for the benchmarks.
struct Image;
Bytes cjpeg_image(const Image &img, const std::string &options);
// jpegtran's rewrite of a file with the given options.
Bytes jpegtran_file(const Bytes &jpeg, const std::string &options);

// Whether the tools are there (scripts/setup.sh --tests installs them).
bool jpeg_tools_available();

// The generated table: sampling factors, grey and RGB, restart intervals,
// widths and heights 1 to 67, qualities 1 to 100, optimised tables,
// progressive files with spectral selection and successive approximation
// (all JPEG_FAST); arithmetic-coded files, one scan per component, CMYK and
// YCCK (JPEG_STB). `quick` takes every third size and quality.
std::vector<JpegCase> jpeg_table(bool quick);
// Edited markers and segments, extreme coefficients, trailing data,
// restart markers where they do not belong (JPEG_EITHER mostly).
std::vector<JpegCase> jpeg_anomalies();
// A few small files whose every cut and many bit flips are tested.
std::vector<JpegCase> jpeg_small_files();

#endif
