// Writes the fuzzers' generated seeds: every crafted file of the hostile
// table for the one-image target, and pairs of them (two-byte length of the
// first, then both) for the two-image target. Usage: write_seeds DIR
#include <stdio.h>

#include <string>

#include "hostile_files.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<HostileFile> files = hostile_files();
    for (const HostileFile &f : files) write_bytes(dir + "/one_image/" + f.name, f.bytes);
    for (size_t i = 0; i < files.size(); i++) {
        const Bytes &a = files[i].bytes;
        const Bytes &b = files[(i * 7 + 3) % files.size()].bytes;
        if (a.size() > 0xFFFF) continue;
        Bytes pair = {(uint8_t)(a.size() >> 8), (uint8_t)a.size()};
        pair.insert(pair.end(), a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        write_bytes(dir + "/two_images/pair-" + std::to_string(i), pair);
    }
    printf("wrote %zu seeds for each target into %s\n", files.size(), dir.c_str());
    return 0;
}
