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
    // stb's own reader runs into undefined behaviour on this file, so only
    // the library's loader (which refuses it first) may read it.
    bool undefined_in_stb = false;
};

// Intact files first (names "intact.png", "intact.jpg", ...), then every
// damaged variant.
std::vector<HostileFile> hostile_files();

#endif
