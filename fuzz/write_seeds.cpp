// Writes the fuzzers' generated seeds: every crafted file of the hostile
// table, the format variants and the pixel-layout files for the one-image
// target, and pairs of crafted files (two-byte length of the first, then
// both) for the two-image target, into DIR/one_image and DIR/two_images;
// the inflater's target gets every stream of the inflater's tests (a flag
// byte, 0 for a zlib stream or 1 for raw DEFLATE, then the stream) in
// DIR/inflate; and the PNG decoder's table, anomalies (the hand-made
// DEFLATE streams among them) and small files go into DIR/png_decode.
// Usage: write_seeds DIR
#include <stdio.h>

#include <filesystem>
#include <string>

#include "deflate_streams.h"
#include "hostile_files.h"
#include "png_files.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir + "/one_image");
    std::filesystem::create_directories(dir + "/two_images");
    std::filesystem::create_directories(dir + "/png_decode");
    const std::vector<HostileFile> files = hostile_files();
    std::vector<HostileFile> singles = files;
    for (const HostileFile &f : format_variants()) singles.push_back({"variant-" + f.name, "", f.bytes});
    for (const HostileFile &f : layout_files()) singles.push_back({"layout-" + f.name, "", f.bytes});
    for (const HostileFile &f : singles) write_bytes(dir + "/one_image/" + f.name, f.bytes);
    for (size_t i = 0; i < files.size(); i++) {
        const Bytes &a = files[i].bytes;
        const Bytes &b = files[(i * 7 + 3) % files.size()].bytes;
        if (a.size() > 0xFFFF) continue;
        Bytes pair = {(uint8_t)(a.size() >> 8), (uint8_t)a.size()};
        pair.insert(pair.end(), a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        write_bytes(dir + "/two_images/pair-" + std::to_string(i), pair);
    }
    std::filesystem::create_directories(dir + "/inflate");
    std::vector<DeflateStream> streams = crafted_streams();
    for (const DeflateStream &s : zlib_made_streams()) streams.push_back(s);
    for (const DeflateStream &s : streams) {
        Bytes seed = {(uint8_t)(s.parse_header ? 0 : 1)};
        seed.insert(seed.end(), s.bytes.begin(), s.bytes.end());
        write_bytes(dir + "/inflate/" + s.name, seed);
    }
    std::vector<PngCase> pngs = png_table(true);
    for (const PngCase &c : png_anomalies()) pngs.push_back(c);
    for (const PngCase &c : png_small_files()) pngs.push_back(c);
    for (const PngCase &c : pngs) write_bytes(dir + "/png_decode/" + c.name + ".png", c.bytes);
    printf("wrote %zu, %zu, %zu and %zu seeds into %s\n", singles.size(), files.size(), streams.size(), pngs.size(),
           dir.c_str());
    return 0;
}
