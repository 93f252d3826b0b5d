// zlib streams for the inflater's differential tests and its fuzz seeds:
// zlib's own output at every level and strategy over generated data, and
// hand-made DEFLATE streams (a small bit writer) that reach the corners of
// the format: the codes stb rejects, incomplete and over-subscribed code
// lengths, distances at and past the output start, stored-block lengths,
// zlib headers, and streams that end early.
#ifndef OVIMAR_TESTS_DEFLATE_STREAMS_H
#define OVIMAR_TESTS_DEFLATE_STREAMS_H

#include <stdint.h>

#include <string>
#include <vector>

struct DeflateStream {
    std::string name;
    std::vector<uint8_t> bytes;
    int parse_header = 1;  // 1: a zlib stream; 0: raw DEFLATE
    // A well-formed stream read within its bytes, which stb decodes: the
    // fast inflater must accept it too.
    bool valid = false;
};

// The data zlib compresses in zlib_made_streams: name and bytes.
struct SampleData {
    std::string name;
    std::vector<uint8_t> bytes;
};
std::vector<SampleData> sample_data();

// zlib (deflateInit2) at the given level and strategy; raw gives DEFLATE
// without the zlib header and Adler-32. flush_every > 0 issues a
// Z_SYNC_FLUSH (an empty stored block) after every so many input bytes.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t> &data, int level, int strategy, bool raw = false,
                                   size_t flush_every = 0);

// zlib's streams over sample_data(): every one valid.
std::vector<DeflateStream> zlib_made_streams();

// The hand-made streams; valid says which are well-formed.
std::vector<DeflateStream> crafted_streams();

#endif
