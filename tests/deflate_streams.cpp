#include "deflate_streams.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "fixtures.h"

typedef std::vector<uint8_t> Bytes;

std::vector<SampleData> sample_data() {
    std::vector<SampleData> samples;
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (uint8_t)(state >> 24);
    };
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (uint8_t &v : b) v = next();
        return b;
    };
    samples.push_back({"empty", {}});
    samples.push_back({"one-byte", {0x41}});
    samples.push_back({"random-257", random_bytes(257)});
    samples.push_back({"random-40000", random_bytes(40000)});
    samples.push_back({"zeros-70000", Bytes(70000, 0)});
    // Words from a small vocabulary: literal-heavy text with short and long matches.
    {
        static const char *const words[] = {"pixel ", "image ", "the ", "compare ", "diff ", "a ", "threshold ",
                                            "\n", "row ", "of ", "colour ", "mask "};
        Bytes text;
        while (text.size() < 50000) {
            const char *w = words[next() % 12];
            text.insert(text.end(), w, w + strlen(w));
        }
        samples.push_back({"text-50000", text});
    }
    // Runs of every length with short periods: distances 1-7 and overlapping copies.
    {
        Bytes runs;
        for (unsigned period = 1; period <= 9; period++) {
            for (unsigned len = 1; len < 300; len += 37) {
                const Bytes unit = random_bytes(period);
                for (unsigned i = 0; i < len; i++) runs.push_back(unit[i % period]);
            }
        }
        samples.push_back({"periodic-runs", runs});
    }
    // PNG-like rows of a photo-like RGBA image: a filter byte, then pixels.
    {
        const Image img = noisy_image(97, 61, 7);
        Bytes rows;
        for (int y = 0; y < img.height; y++) {
            rows.push_back((uint8_t)(y % 5));
            rows.insert(rows.end(), img.px.begin() + (size_t)y * img.width * 4,
                        img.px.begin() + (size_t)(y + 1) * img.width * 4);
        }
        samples.push_back({"image-rows", rows});
    }
    // Past the 32 KiB window: a random block repeated at distance 32768.
    {
        Bytes far = random_bytes(32768);
        const Bytes copy(far.begin(), far.begin() + 1000);
        far.insert(far.end(), copy.begin(), copy.end());
        samples.push_back({"window-32769", far});
    }
    return samples;
}

Bytes zlib_compress(const Bytes &data, int level, int strategy, bool raw, size_t flush_every) {
    z_stream z = {};
    if (deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy) != Z_OK) abort();
    Bytes out(deflateBound(&z, data.size()) + 1024 + (flush_every ? data.size() / flush_every * 32 : 0));
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    size_t pos = 0;
    int status = Z_OK;
    do {
        const size_t chunk = flush_every ? std::min(flush_every, data.size() - pos) : data.size() - pos;
        z.next_in = const_cast<Bytef *>(data.data() + pos);
        z.avail_in = (uInt)chunk;
        pos += chunk;
        const int flush = pos == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
        status = deflate(&z, flush);
        if (status == Z_STREAM_ERROR || z.avail_in != 0) abort();
    } while (pos < data.size());
    if (status != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<DeflateStream> zlib_made_streams() {
    std::vector<DeflateStream> streams;
    static const struct {
        const char *name;
        int value;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                      {"filtered", Z_FILTERED},
                      {"huffman", Z_HUFFMAN_ONLY},
                      {"rle", Z_RLE},
                      {"fixed", Z_FIXED}};
    for (const SampleData &sample : sample_data()) {
        for (int level : {0, 1, 6, 9}) {
            for (const auto &strategy : strategies) {
                // The strategy does not matter at level 0 (stored blocks only).
                if (level == 0 && strategy.value != Z_DEFAULT_STRATEGY) continue;
                DeflateStream s;
                s.name = sample.name + "-level" + std::to_string(level) + "-" + strategy.name;
                s.bytes = zlib_compress(sample.bytes, level, strategy.value);
                s.valid = true;
                streams.push_back(s);
            }
        }
        // Raw DEFLATE, and empty stored blocks between the compressed ones.
        streams.push_back({sample.name + "-raw", zlib_compress(sample.bytes, 6, Z_DEFAULT_STRATEGY, true), 0, true});
        streams.push_back({sample.name + "-sync-flush", zlib_compress(sample.bytes, 6, Z_DEFAULT_STRATEGY, false, 1000),
                           1, true});
        streams.push_back({sample.name + "-stored-sync-flush",
                           zlib_compress(sample.bytes, 0, Z_DEFAULT_STRATEGY, false, 777), 1, true});
    }
    return streams;
}

namespace {

// DEFLATE's bit order: fields least significant bit first, Huffman codes
// most significant bit first.
class BitWriter {
public:
    void bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; i++) put((value >> i) & 1);
    }
    void code(uint32_t code, unsigned len) {
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1);
    }
    void align() {
        while (used_ != 0) put(0);
    }
    void byte(uint8_t b) {
        align();
        out_.push_back(b);
    }
    Bytes finish() {
        align();
        return out_;
    }

private:
    void put(unsigned bit) {
        if (used_ == 0) out_.push_back(0);
        out_.back() |= (uint8_t)(bit << used_);
        used_ = (used_ + 1) & 7;
    }
    Bytes out_;
    unsigned used_ = 0;
};

// A canonical code from code lengths (over-subscribed sets get codes too,
// which simply overlap).
struct Code {
    std::vector<uint8_t> lens;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<uint8_t> l) : lens(std::move(l)), codes(lens.size()) {
        unsigned count[16] = {0};
        for (uint8_t len : lens) count[len]++;
        count[0] = 0;
        unsigned next[16];
        unsigned code = 0;
        for (unsigned len = 1; len < 16; len++) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (size_t sym = 0; sym < lens.size(); sym++)
            if (lens[sym] != 0) codes[sym] = next[lens[sym]]++;
    }
    void write(BitWriter &w, unsigned sym) const { w.code(codes[sym], lens[sym]); }
};

const Code &fixed_litlen() {
    static const Code code([] {
        std::vector<uint8_t> lens(288);
        for (unsigned i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        return lens;
    }());
    return code;
}

const Code &fixed_dist() {
    static const Code code(std::vector<uint8_t>(32, 5));
    return code;
}

const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One item of a Huffman block: a literal (0-255), the end of block (256),
// or a match written with the symbols that code it. Symbols may be given
// directly (sym and extra) to reach codes no encoder writes.
struct Item {
    unsigned litlen_sym;
    unsigned litlen_extra;
    int dist_sym;  // -1: none
    unsigned dist_extra;
};

Item literal(uint8_t b) {
    return {b, 0, -1, 0};
}
Item end_of_block() {
    return {256, 0, -1, 0};
}
Item match(unsigned len, unsigned dist) {
    unsigned l = 28;
    while (kLengthBase[l] > len) l--;
    if (len == 258) l = 28;
    unsigned d = 29;
    while (kDistBase[d] > dist) d--;
    return {257 + l, len - kLengthBase[l], (int)d, dist - kDistBase[d]};
}
Item raw_match(unsigned litlen_sym, unsigned litlen_extra, unsigned dist_sym, unsigned dist_extra) {
    return {litlen_sym, litlen_extra, (int)dist_sym, dist_extra};
}

void write_items(BitWriter &w, const Code &litlen, const Code &dist, const std::vector<Item> &items) {
    for (const Item &item : items) {
        litlen.write(w, item.litlen_sym);
        if (item.litlen_sym > 256) {
            const unsigned i = item.litlen_sym - 257;
            w.bits(item.litlen_extra, i < 29 ? kLengthExtra[i] : 0);
        }
        if (item.dist_sym >= 0) {
            dist.write(w, (unsigned)item.dist_sym);
            w.bits(item.dist_extra, item.dist_sym < 30 ? kDistExtra[item.dist_sym] : 0);
        }
    }
}

void fixed_block(BitWriter &w, bool final, const std::vector<Item> &items) {
    w.bits(final, 1);
    w.bits(1, 2);
    write_items(w, fixed_litlen(), fixed_dist(), items);
}

// The code length code every dynamic block here uses unless told: 0-15 in
// five bits, 16 and 17 in three, 18 in two (a complete code).
std::vector<uint8_t> default_codelen_lens() {
    std::vector<uint8_t> lens(19, 5);
    lens[16] = 3;
    lens[17] = 3;
    lens[18] = 2;
    return lens;
}

// A code length item: a length 0-15, or a repeat code 16-18 with its extra bits.
struct LenItem {
    unsigned sym;
    unsigned extra;
};

std::vector<LenItem> direct(const std::vector<uint8_t> &lens) {
    std::vector<LenItem> items;
    for (uint8_t l : lens) items.push_back({l, 0});
    return items;
}

void dynamic_header(BitWriter &w, bool final, unsigned hlit, unsigned hdist, const std::vector<LenItem> &len_items,
                    const std::vector<uint8_t> &codelen_lens = default_codelen_lens(), unsigned hclen = 19) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    w.bits(final, 1);
    w.bits(2, 2);
    w.bits(hlit - 257, 5);
    w.bits(hdist - 1, 5);
    w.bits(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; i++) w.bits(codelen_lens[order[i]], 3);
    const Code codelen(codelen_lens);
    static const unsigned extra_bits[3] = {2, 3, 7};
    for (const LenItem &item : len_items) {
        codelen.write(w, item.sym);
        if (item.sym >= 16) w.bits(item.extra, extra_bits[item.sym - 16]);
    }
}

// A dynamic block with the given code lengths, written directly.
void dynamic_block(BitWriter &w, bool final, const std::vector<uint8_t> &litlen_lens,
                   const std::vector<uint8_t> &dist_lens, const std::vector<Item> &items) {
    std::vector<uint8_t> all = litlen_lens;
    all.insert(all.end(), dist_lens.begin(), dist_lens.end());
    dynamic_header(w, final, (unsigned)litlen_lens.size(), (unsigned)dist_lens.size(), direct(all));
    write_items(w, Code(litlen_lens), Code(dist_lens), items);
}

void stored_block(BitWriter &w, bool final, const Bytes &data, unsigned nlen_xor = 0xFFFF) {
    w.bits(final, 1);
    w.bits(0, 2);
    w.align();
    const unsigned len = (unsigned)data.size();
    w.byte((uint8_t)len);
    w.byte((uint8_t)(len >> 8));
    const unsigned nlen = len ^ nlen_xor;
    w.byte((uint8_t)nlen);
    w.byte((uint8_t)(nlen >> 8));
    for (uint8_t b : data) w.byte(b);
}

// A literal/length code of 288 lengths where every symbol has one: lengths
// 8 for 0-143 and 280-287, 9 for 144-255, 7 for 256-279 (the fixed code).
std::vector<uint8_t> full_litlen_lens() {
    return fixed_litlen().lens;
}

std::vector<Item> literals(const char *text) {
    std::vector<Item> items;
    for (const char *p = text; *p; p++) items.push_back(literal((uint8_t)*p));
    return items;
}

std::vector<Item> operator+(std::vector<Item> a, const std::vector<Item> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Wraps DEFLATE data in a zlib header and Adler-32 of the given output.
Bytes zlib_wrap(const Bytes &deflate, const Bytes &output, uint8_t cmf = 0x78, uint8_t flg = 0x9C,
                bool adler = true) {
    Bytes s(2 + deflate.size());
    s[0] = cmf;
    s[1] = flg;
    std::copy(deflate.begin(), deflate.end(), s.begin() + 2);
    if (adler) {
        const uLong a = adler32(adler32(0, nullptr, 0), output.data(), (uInt)output.size());
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back((uint8_t)(a >> shift));
    }
    return s;
}

// The FLG byte that makes CMF*256+FLG a multiple of 31, with the given upper bits.
uint8_t check_flg(uint8_t cmf, uint8_t upper) {
    const unsigned base = cmf * 256u + (upper & 0xE0u);
    return (uint8_t)((upper & 0xE0u) | ((31 - base % 31) % 31));
}

Bytes bytes_of(const char *text) {
    return Bytes(text, text + strlen(text));
}

}  // namespace

std::vector<DeflateStream> crafted_streams() {
    std::vector<DeflateStream> s;
    auto add = [&s](const std::string &name, const Bytes &bytes, bool valid, int parse_header = 1) {
        s.push_back({name, bytes, parse_header, valid});
    };
    auto fixed = [](const std::vector<Item> &items) {
        BitWriter w;
        fixed_block(w, true, items);
        return w.finish();
    };
    const Bytes hello = bytes_of("hello");

    // Fixed Huffman blocks.
    add("fixed-literals", zlib_wrap(fixed(literals("hello") + std::vector<Item>{end_of_block()}), hello), true);
    add("fixed-literals-raw", fixed(literals("hello") + std::vector<Item>{end_of_block()}), true, 0);
    add("fixed-empty", zlib_wrap(fixed({end_of_block()}), {}), true);
    add("fixed-match-258", zlib_wrap(fixed({literal('x'), match(258, 1), end_of_block()}), Bytes(259, 'x')), true);
    // Length 258 written as code 284 with all five extra bits set, as zlib reads it.
    add("fixed-284-plus-31", zlib_wrap(fixed({literal('x'), raw_match(284, 31, 0, 0), end_of_block()}), Bytes(259, 'x')),
        true);
    for (unsigned sym : {286u, 287u})
        add("fixed-litlen-" + std::to_string(sym),
            zlib_wrap(fixed({literal('a'), literal('b'), raw_match(sym, 0, 0, 0), end_of_block()}), bytes_of("ababa")),
            false);
    for (unsigned sym : {30u, 31u})
        add("fixed-dist-" + std::to_string(sym),
            zlib_wrap(fixed({literal('a'), raw_match(257, 0, sym, 0), end_of_block()}), bytes_of("aaaa")), false);
    // Distances: one past the output start, exactly the output start, and 32768.
    add("dist-too-far", zlib_wrap(fixed(literals("ab") + std::vector<Item>{match(3, 3), end_of_block()}), {}), false);
    add("dist-too-far-first", zlib_wrap(fixed({match(3, 1), end_of_block()}), {}), false);
    add("dist-equals-output", zlib_wrap(fixed(literals("abc") + std::vector<Item>{match(4, 3), end_of_block()}),
                                        bytes_of("abcabca")),
        true);
    {
        BitWriter w;
        Bytes block(32768);
        for (size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)(i * 7 + (i >> 9));
        stored_block(w, false, block);
        fixed_block(w, true, {match(258, 32768), match(3, 32768), end_of_block()});
        add("dist-32768", zlib_wrap(w.finish(), {}), true);
    }
    {
        BitWriter w;
        stored_block(w, false, Bytes(32767, 1));
        fixed_block(w, true, {match(3, 32768), end_of_block()});
        add("dist-32768-too-far", zlib_wrap(w.finish(), {}), false);
    }
    // Block type 3.
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        add("block-type-3", zlib_wrap(w.finish(), {}), false);
    }

    // Stored blocks.
    {
        BitWriter w;
        stored_block(w, true, hello);
        add("stored", zlib_wrap(w.finish(), hello), true);
    }
    {
        BitWriter w;
        stored_block(w, true, {});
        add("stored-empty-final", zlib_wrap(w.finish(), {}), true);
    }
    {
        BitWriter w;
        stored_block(w, false, {});
        stored_block(w, false, bytes_of("he"));
        stored_block(w, false, {});
        fixed_block(w, false, literals("ll"));
        w.bits(0, 7);  // end of block in the fixed code
        stored_block(w, true, bytes_of("o"));
        add("stored-split-and-empty", zlib_wrap(w.finish(), hello), true);
    }
    {
        BitWriter w;
        stored_block(w, true, hello, 0xFFFE);
        add("stored-bad-nlen", zlib_wrap(w.finish(), hello), false);
    }
    {
        BitWriter w;
        stored_block(w, true, hello);
        Bytes d = w.finish();
        d.resize(d.size() - 2);
        add("stored-short", zlib_wrap(d, {}, 0x78, 0x9C, false), false);
    }
    {
        // LEN and NLEN cut off after the stored block's first header bits.
        BitWriter w;
        fixed_block(w, false, literals("hi") + std::vector<Item>{end_of_block()});
        w.bits(1, 1);
        w.bits(0, 2);
        add("stored-header-missing", zlib_wrap(w.finish(), {}, 0x78, 0x9C, false), false);
    }

    // The final block missing: a non-final block, then the end (or the Adler-32 read as blocks).
    {
        BitWriter w;
        w.bits(0, 1);
        w.bits(1, 2);
        write_items(w, fixed_litlen(), fixed_dist(), literals("hi") + std::vector<Item>{end_of_block()});
        const Bytes d = w.finish();
        add("final-missing", zlib_wrap(d, {}, 0x78, 0x9C, false), false);
        add("final-missing-adler", zlib_wrap(d, bytes_of("hi")), false);
    }

    // zlib headers.
    const Bytes hello_deflate = fixed(literals("hello") + std::vector<Item>{end_of_block()});
    add("header-fdict", zlib_wrap(hello_deflate, hello, 0x78, check_flg(0x78, 0x20)), false);
    add("header-method-15", zlib_wrap(hello_deflate, hello, 0x7F, check_flg(0x7F, 0x80)), false);
    add("header-method-7", zlib_wrap(hello_deflate, hello, 0x77, check_flg(0x77, 0x80)), false);
    add("header-bad-check", zlib_wrap(hello_deflate, hello, 0x78, 0x9D), false);
    // stb does not look at the window size.
    add("header-cinfo-15", zlib_wrap(hello_deflate, hello, 0xF8, check_flg(0xF8, 0x80)), true);
    add("header-cinfo-0", zlib_wrap(hello_deflate, hello, 0x08, check_flg(0x08, 0x00)), true);
    add("header-only", {0x78, 0x9C}, false);
    add("header-one-byte", {0x78}, false);
    add("nothing", {}, false);
    add("nothing-raw", {}, false, 0);
    {
        Bytes d = zlib_wrap(hello_deflate, hello);
        d.insert(d.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0xFF});
        add("trailing-garbage", d, true);
        add("adler-missing", zlib_wrap(hello_deflate, hello, 0x78, 0x9C, false), true);
        Bytes bad = zlib_wrap(hello_deflate, hello);
        bad.back() ^= 0x55;
        add("adler-wrong", bad, true);
    }

    // Dynamic blocks. The fixed distance code's lengths, 30 and 31 included.
    const std::vector<uint8_t> dist_lens(32, 5);
    const std::vector<Item> text = literals("abcabc") + std::vector<Item>{match(5, 3), end_of_block()};
    const Bytes text_out = bytes_of("abcabcabcab");
    {
        BitWriter w;
        dynamic_block(w, true, full_litlen_lens(), dist_lens, text);
        add("dynamic-288-32-unused", zlib_wrap(w.finish(), text_out), true);
    }
    {
        std::vector<uint8_t> lit = full_litlen_lens();
        lit.resize(286);
        std::vector<uint8_t> dist(dist_lens.begin(), dist_lens.begin() + 30);
        BitWriter w;
        dynamic_block(w, true, lit, dist, text);
        add("dynamic-286-30", zlib_wrap(w.finish(), text_out), true);
    }
    for (unsigned sym : {286u, 287u}) {
        BitWriter w;
        dynamic_block(w, true, full_litlen_lens(), dist_lens,
                      literals("ab") + std::vector<Item>{raw_match(sym, 0, 0, 0), end_of_block()});
        add("dynamic-litlen-" + std::to_string(sym), zlib_wrap(w.finish(), {}), false);
    }
    for (unsigned sym : {30u, 31u}) {
        BitWriter w;
        dynamic_block(w, true, full_litlen_lens(), dist_lens,
                      literals("ab") + std::vector<Item>{raw_match(257, 0, sym, 0), end_of_block()});
        add("dynamic-dist-" + std::to_string(sym), zlib_wrap(w.finish(), {}), false);
    }
    // Incomplete codes: 'a' in one bit and the end of block in two ("11" unused);
    // no distance code at all.
    std::vector<uint8_t> sparse(257, 0);
    sparse['a'] = 1;
    sparse[256] = 2;
    {
        BitWriter w;
        dynamic_block(w, true, sparse, {0}, {literal('a'), literal('a'), end_of_block()});
        add("incomplete-litlen", zlib_wrap(w.finish(), bytes_of("aa")), true);
    }
    {
        BitWriter w;
        dynamic_block(w, true, sparse, {0}, {literal('a')});
        w.code(3, 2);  // the unused pattern
        add("incomplete-litlen-unused-pattern", zlib_wrap(w.finish(), {}), false);
    }
    {
        // A length with no distance code to follow it.
        std::vector<uint8_t> lit = sparse;
        lit.resize(258, 0);
        lit[257] = 2;
        BitWriter w;
        dynamic_block(w, true, lit, {0}, {literal('a')});
        Code(lit).write(w, 257);
        w.bits(0, 8);
        add("no-distance-code", zlib_wrap(w.finish(), {}), false);
    }
    {
        // One distance code of one bit (zlib writes such blocks).
        std::vector<uint8_t> lit = sparse;
        lit.resize(258, 0);
        lit['a'] = 2;
        lit[256] = 2;
        lit[257] = 2;
        BitWriter w;
        dynamic_block(w, true, lit, {1}, {literal('a'), match(3, 1), end_of_block()});
        add("single-distance-code", zlib_wrap(w.finish(), bytes_of("aaaa")), true);
        BitWriter u;
        dynamic_block(u, true, lit, {1}, {literal('a')});
        Code(lit).write(u, 257);
        u.code(1, 1);  // the distance code's unused pattern
        add("single-distance-code-unused-pattern", zlib_wrap(u.finish(), {}), false);
    }
    {
        // Long codes (up to 15 bits), through the decoder's second-level tables:
        // a-m in 1-13 bits, n, o, 256 and 257 in 15 (a complete code).
        std::vector<uint8_t> lit(286, 0);
        for (unsigned sym = 0; sym < 13; sym++) lit['a' + sym] = (uint8_t)(sym + 1);
        lit['n'] = 15;
        lit['o'] = 15;
        lit[256] = 15;
        lit[257] = 15;
        std::vector<uint8_t> dist(30, 0);
        dist[0] = 1;
        dist[29] = 15;
        std::vector<Item> items;
        for (unsigned sym = 0; sym < 15; sym++) items.push_back(literal((uint8_t)('a' + sym)));
        items.push_back(raw_match(257, 0, 29, 8191));
        items.push_back(match(3, 1));
        items.push_back(end_of_block());
        Bytes out;
        for (unsigned sym = 0; sym < 15; sym++) out.push_back((uint8_t)('a' + sym));
        BitWriter w;
        dynamic_block(w, true, lit, dist, items);
        // The distance is too far: 24577 + 8191 > 15.
        add("long-codes-dist-too-far", zlib_wrap(w.finish(), {}), false);
        items[15] = raw_match(257, 0, 0, 0);
        BitWriter v;
        dynamic_block(v, true, lit, dist, items);
        out.insert(out.end(), 6, 'o');
        add("long-codes", zlib_wrap(v.finish(), out), true);
    }
    {
        // Long literal, length and distance codes, many times over (past the decoder's fast
        // loop's margins): literals a-m in 1-13 bits, n in 14, the end of block and length 10
        // in 15; distance codes 0-8 in 1-9 bits, 9 and 10 in 10 (both codes complete).
        std::vector<uint8_t> lit(286, 0);
        for (unsigned sym = 0; sym < 13; sym++) lit['a' + sym] = (uint8_t)(sym + 1);
        lit['n'] = 14;
        lit[256] = 15;
        lit[264] = 15;  // length 10
        std::vector<uint8_t> dist(30, 0);
        for (unsigned sym = 0; sym < 9; sym++) dist[sym] = (uint8_t)(sym + 1);
        dist[9] = 10;   // 25-32
        dist[10] = 10;  // 33-48
        std::vector<Item> items;
        Bytes out;
        for (unsigned round = 0; round < 40; round++) {
            for (unsigned sym = 0; sym < 14; sym++) {
                items.push_back(literal((uint8_t)('a' + (sym + round) % 14)));
                out.push_back((uint8_t)('a' + (sym + round) % 14));
            }
            for (unsigned d : {1u, 3u, 14u, 25u + round % 8, 33u + round % 14}) {
                if (d > out.size()) continue;
                items.push_back(match(10, d));
                for (unsigned i = 0; i < 10; i++) out.push_back(out[out.size() - d]);
            }
        }
        items.push_back(end_of_block());
        BitWriter w;
        dynamic_block(w, true, lit, dist, items);
        add("long-codes-many", zlib_wrap(w.finish(), out), true);
    }
    // Over-subscribed sets.
    {
        std::vector<uint8_t> lit(257, 0);
        lit['a'] = 1;
        lit['b'] = 1;
        lit[256] = 1;
        BitWriter w;
        dynamic_block(w, true, lit, {0}, {literal('a'), end_of_block()});
        add("oversubscribed-litlen", zlib_wrap(w.finish(), {}), false);
    }
    {
        BitWriter w;
        dynamic_block(w, true, full_litlen_lens(), {1, 1, 1}, literals("ab") + std::vector<Item>{end_of_block()});
        add("oversubscribed-dist", zlib_wrap(w.finish(), {}), false);
    }
    {
        std::vector<uint8_t> cl = default_codelen_lens();
        cl[18] = 1;
        BitWriter w;
        dynamic_header(w, true, 257, 1, {{18, 127}, {18, 108}}, cl);
        add("oversubscribed-codelen", zlib_wrap(w.finish(), {}), false);
    }
    {
        // An incomplete code length code: only 18, 8 and 1, in two bits each.
        std::vector<uint8_t> cl(19, 0);
        cl[18] = 2;
        cl[8] = 2;
        cl[1] = 2;
        std::vector<uint8_t> lit(257, 0);
        lit['q'] = 1;
        lit[256] = 1;
        // 113 zeros, q, 142 zeros, 256, and one distance length.
        const std::vector<LenItem> items = {{18, 113 - 11}, {1, 0}, {18, 131 - 11}, {18, 0}, {1, 0}, {1, 0}};
        BitWriter w;
        dynamic_header(w, true, 257, 1, items, cl, 19);
        write_items(w, Code(lit), Code({1}), {literal('q'), end_of_block()});
        add("incomplete-codelen", zlib_wrap(w.finish(), bytes_of("q")), true);
    }
    {
        // Repeat codes. 16 with nothing before it; 18 past the last length.
        BitWriter w;
        dynamic_header(w, true, 257, 1, {{16, 0}});
        add("repeat-16-first", zlib_wrap(w.finish(), {}), false);
        BitWriter v;
        dynamic_header(v, true, 257, 1, {{18, 127}, {18, 127}});
        add("repeat-past-end", zlib_wrap(v.finish(), {}), false);
        // q = 1, 256 and 257 = 2, and a 16 that carries 257's length into both
        // distance lengths (113 + 1 + 142 + 1 + 3 = 258 + 2 lengths).
        const std::vector<LenItem> items = {{18, 113 - 11}, {1, 0}, {18, 138 - 11}, {17, 4 - 3}, {2, 0}, {16, 0}};
        std::vector<uint8_t> lit(258, 0);
        lit['q'] = 1;
        lit[256] = 2;
        lit[257] = 2;
        BitWriter x;
        dynamic_header(x, true, 258, 2, items);
        write_items(x, Code(lit), Code({2, 2}), {literal('q'), match(3, 1), end_of_block()});
        add("repeat-across-boundary", zlib_wrap(x.finish(), bytes_of("qqqq")), true);
        // The same lengths with one distance code: the repeat runs one past the end.
        BitWriter y;
        dynamic_header(y, true, 258, 1, items);
        add("repeat-across-boundary-past-end", zlib_wrap(y.finish(), {}), false);
        // HCLEN 4: lengths for 16, 17, 18 and 0 only.
        std::vector<uint8_t> cl(19, 0);
        cl[16] = 1;
        cl[17] = 2;
        cl[18] = 3;
        cl[0] = 3;
        BitWriter z;
        dynamic_header(z, true, 257, 1, {{18, 127}, {18, 127 - 20}}, cl, 4);
        add("hclen-4-no-lengths", zlib_wrap(z.finish(), {}), false);
    }

    // A fixed block whose end-of-block code lies past the end of the input
    // (its seven zero bits cut off): stb reads zeros there and may accept it;
    // the fast inflater declines every such stream.
    {
        BitWriter w;
        fixed_block(w, true, literals("abcdefg"));
        Bytes d = w.finish();  // ends before the end-of-block code
        add("end-of-block-past-input", zlib_wrap(d, {}, 0x78, 0x9C, false), false);
        add("end-of-block-past-input-raw", d, false, 0);
    }
    return s;
}
