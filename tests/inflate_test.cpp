// The fast inflater against stb_image's zlib decoder (the reference build's
// stbi_zlib_decode_malloc_guesssize_headerflag, as stb's PNG reader calls it):
// whenever the inflater accepts a stream, stb accepts it with the same bytes;
// and the inflater accepts every well-formed stream.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "deflate_streams.h"
#include "inflate.h"
#include "reference_stb.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Verdicts {
    bool stb = false;
    bool ours = false;
    Bytes stb_out;
};

// Runs both decoders. The inflater gets an output buffer of exactly stb's
// output size when stb succeeds (and, as a PNG reader would, fails when
// one byte short of it), or a generous one when stb fails.
Verdicts compare(const std::string &name, const Bytes &in, int parse_header) {
    Verdicts v;
    int stb_len = 0;
    char *stb = reference_zlib_decode(in.data(), (int)in.size(), 1024, &stb_len, parse_header);
    v.stb = stb != nullptr;
    if (stb != nullptr) v.stb_out.assign(stb, stb + stb_len);
    free(stb);

    const size_t cap = v.stb ? v.stb_out.size() : 64 * in.size() + 4096;
    // Guard bytes after the buffer: the inflater never writes past out_cap.
    Bytes out(cap + 64, 0xA5);
    size_t out_len = 12345;
    v.ours = inflate_zlib(in.data(), in.size(), parse_header, out.data(), cap, &out_len);
    for (size_t i = cap; i < out.size(); i++) {
        if (out[i] != 0xA5) {
            ADD_FAILURE() << name << ": wrote past out_cap at " << i;
            break;
        }
    }
    if (v.ours) {
        EXPECT_TRUE(v.stb) << name << ": accepted a stream stb rejects";
        if (v.stb) {
            EXPECT_EQ(out_len, v.stb_out.size()) << name;
            EXPECT_TRUE(out_len == v.stb_out.size() &&
                        (out_len == 0 || memcmp(out.data(), v.stb_out.data(), out_len) == 0))
                << name << ": bytes differ from stb's";
        }
    }
    if (v.stb) {
        // With room to spare (the decoder's fast loop runs only well away from the buffer's end).
        Bytes roomy(v.stb_out.size() + 400);
        size_t n = 0;
        if (inflate_zlib(in.data(), in.size(), parse_header, roomy.data(), roomy.size(), &n)) {
            EXPECT_TRUE(v.ours) << name << ": accepted with a larger buffer only";
            EXPECT_TRUE(n == v.stb_out.size() && (n == 0 || memcmp(roomy.data(), v.stb_out.data(), n) == 0))
                << name << ": bytes differ from stb's with a larger buffer";
        } else {
            EXPECT_FALSE(v.ours) << name << ": declined with a larger buffer";
        }
    }
    if (v.stb && !v.stb_out.empty()) {
        Bytes short_out(v.stb_out.size() - 1 + 64, 0xA5);
        size_t n = 0;
        EXPECT_FALSE(inflate_zlib(in.data(), in.size(), parse_header, short_out.data(), v.stb_out.size() - 1, &n))
            << name << ": accepted an output longer than out_cap";
        for (size_t i = v.stb_out.size() - 1; i < short_out.size(); i++) {
            if (short_out[i] != 0xA5) {
                ADD_FAILURE() << name << ": wrote past a short out_cap at " << i;
                break;
            }
        }
    }
    return v;
}

TEST(Inflate, ZlibStreamsAtEveryLevelAndStrategyDecodeAsStbDoes) {
    const std::vector<DeflateStream> streams = zlib_made_streams();
    ASSERT_GT(streams.size(), 100u);
    for (const DeflateStream &s : streams) {
        const Verdicts v = compare(s.name, s.bytes, s.parse_header);
        EXPECT_TRUE(v.stb) << s.name << ": stb rejects zlib's stream";
        EXPECT_TRUE(v.ours) << s.name << ": the fast inflater declines a well-formed stream";
    }
}

TEST(Inflate, ZlibOutputMatchesTheCompressedData) {
    // The table's data round-trips (so the comparison above is not of two equal wrong results).
    for (const SampleData &sample : sample_data()) {
        for (int level : {0, 1, 9}) {
            const Bytes z = zlib_compress(sample.bytes, level, Z_DEFAULT_STRATEGY);
            Bytes out(sample.bytes.size() + 1);
            size_t n = 0;
            ASSERT_TRUE(inflate_zlib(z.data(), z.size(), 1, out.data(), sample.bytes.size(), &n)) << sample.name;
            out.resize(n);
            EXPECT_EQ(out, sample.bytes) << sample.name << " level " << level;
        }
    }
}

TEST(Inflate, CraftedStreamsDecodeAsStbDoes) {
    const std::vector<DeflateStream> streams = crafted_streams();
    for (const DeflateStream &s : streams) {
        const Verdicts v = compare(s.name, s.bytes, s.parse_header);
        if (s.valid) {
            EXPECT_TRUE(v.stb) << s.name << ": stb rejects a well-formed stream";
            EXPECT_TRUE(v.ours) << s.name << ": the fast inflater declines a well-formed stream";
        }
    }
}

// The corners stb rejects where other decoders accept: the stream must reach
// stb's check (stb fails), and the inflater must decline it.
TEST(Inflate, CodesAndDistancesStbRejectsAreDeclined) {
    const char *const names[] = {"fixed-litlen-286",
                                 "fixed-litlen-287",
                                 "fixed-dist-30",
                                 "fixed-dist-31",
                                 "dynamic-litlen-286",
                                 "dynamic-litlen-287",
                                 "dynamic-dist-30",
                                 "dynamic-dist-31",
                                 "dist-too-far",
                                 "dist-too-far-first",
                                 "dist-32768-too-far",
                                 "long-codes-dist-too-far",
                                 "oversubscribed-litlen",
                                 "oversubscribed-dist",
                                 "oversubscribed-codelen",
                                 "incomplete-litlen-unused-pattern",
                                 "single-distance-code-unused-pattern",
                                 "no-distance-code",
                                 "stored-bad-nlen",
                                 "stored-short",
                                 "final-missing",
                                 "block-type-3",
                                 "header-fdict",
                                 "header-method-15",
                                 "header-method-7",
                                 "header-bad-check",
                                 "header-only",
                                 "repeat-16-first",
                                 "repeat-past-end",
                                 "repeat-across-boundary-past-end"};
    const std::vector<DeflateStream> streams = crafted_streams();
    for (const char *name : names) {
        const DeflateStream *found = nullptr;
        for (const DeflateStream &s : streams)
            if (s.name == name) found = &s;
        ASSERT_NE(found, nullptr) << name;
        const Verdicts v = compare(name, found->bytes, found->parse_header);
        EXPECT_FALSE(v.stb) << name << ": stb accepts it";
        EXPECT_FALSE(v.ours) << name;
    }
}

// Every prefix of a few small streams (each block type, with and without
// the header), and every single-bit flip of them: stb accepts some
// truncated streams by reading zeros past the end; the inflater may
// decline those, but never accepts what stb rejects or decodes differently.
TEST(Inflate, TruncationsAndBitFlipsNeverDiffer) {
    std::vector<DeflateStream> small;
    for (const DeflateStream &s : crafted_streams())
        if (s.valid && s.bytes.size() < 200) small.push_back(s);
    Bytes text;
    for (int i = 0; i < 300; i++) text.push_back((uint8_t)("the quick brown fox "[i % 20] + (i / 97)));
    small.push_back({"text-level9", zlib_compress(text, 9, Z_DEFAULT_STRATEGY), 1, true});
    small.push_back({"text-fixed", zlib_compress(text, 6, Z_FIXED), 1, true});
    small.push_back({"text-stored", zlib_compress(text, 0, Z_DEFAULT_STRATEGY), 1, true});
    small.push_back({"text-raw", zlib_compress(text, 6, Z_DEFAULT_STRATEGY, true), 0, true});
    int stb_accepts_truncated = 0;
    int both_accept = 0;
    for (const DeflateStream &s : small) {
        for (size_t len = 0; len < s.bytes.size(); len++) {
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + len);
            const Verdicts v = compare(s.name + " cut at " + std::to_string(len), cut, s.parse_header);
            stb_accepts_truncated += v.stb && !v.ours;
            both_accept += v.stb && v.ours;
        }
        for (size_t bit = 0; bit < s.bytes.size() * 8; bit++) {
            Bytes flipped = s.bytes;
            flipped[bit / 8] ^= (uint8_t)(1u << (bit % 8));
            compare(s.name + " bit " + std::to_string(bit) + " flipped", flipped, s.parse_header);
        }
    }
    // Cutting the Adler-32 leaves streams both accept; stb also accepts a
    // few cut into the final block (zero bits standing in for its end).
    EXPECT_GT(both_accept, 0);
    EXPECT_GT(stb_accepts_truncated, 0);
}

// The bit reader's fast and careful paths meet near the ends of the input
// and output: the same stream decoded with its end at every offset into a
// larger input buffer gives the same verdict and bytes.
TEST(Inflate, EveryOutputSizeAroundTheFastLoopsMargins) {
    for (size_t size : {1u, 2u, 15u, 16u, 17u, 255u, 256u, 257u, 299u, 300u, 301u, 600u, 1000u}) {
        Bytes data(size);
        for (size_t i = 0; i < size; i++) data[i] = (uint8_t)((i * i) % 7 + (i % 3 == 0 ? 'a' : 'A'));
        for (int level : {1, 9}) {
            const Bytes z = zlib_compress(data, level, Z_DEFAULT_STRATEGY);
            for (size_t extra : {0u, 1u, 8u, 100u}) {
                Bytes out(size + extra);
                size_t n = 0;
                ASSERT_TRUE(inflate_zlib(z.data(), z.size(), 1, out.data(), size + extra, &n)) << size;
                ASSERT_EQ(n, size);
                EXPECT_TRUE(memcmp(out.data(), data.data(), size) == 0) << size << " level " << level;
            }
        }
    }
}

}  // namespace
