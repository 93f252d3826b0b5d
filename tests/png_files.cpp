/*
 * Builds PNG files in memory as decoder test input and labels them with the path, fast or stb,
 * that is expected to handle them. A recipe becomes a file in four steps: seeded samples, filtered
 * scanlines, a deflate stream, then chunks with lengths and CRCs behind the signature. The unusual
 * and broken files leave that route at some step and assemble chunks, header fields or single
 * DEFLATE bits by hand, with helpers that write what they are given without validating it. Pixels
 * and filter choices come from a private seeded generator, so a recipe gives the same scanlines on
 * another run.
 */
#include "png_files.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>

namespace {

// Appends the most significant byte first, so 13 becomes 00 00 00 0D. Chunk lengths, CRCs, image
// dimensions and the Adler-32 trailer all go through here, as they share this byte order.
void put32be(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A linear congruential generator modulo 2^32. Changing its constants changes the pixels of the
// generated images, though not the case names.
struct Random {
    uint32_t state;
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 12345) {}
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so the lowest eight are
        // dropped and callers get 24 bits.
        return state >> 8;
    }
};

int channels_of(int colour) {
    switch (colour) {
        // A palette pixel is one index, so colour type 3 counts as a single channel even though it
        // decodes to several.
        case 0: case 3: return 1;
        case 4: return 2;
        case 2: return 3;
        // Takes colour type 6 and also the undefined types, so this never fails on a bad value.
        default: return 4;
    }
}

// Sample values of the recipe's image, one per channel, row by row: smooth
// ramps with noise, flat runs (ties for Paeth) and a few extremes.
std::vector<uint32_t> samples(const PngRecipe &s) {
    const int n = channels_of(s.colour);
    // The largest sample value: 255 at depth 8 and 65535 at depth 16. Palette images stop at 15
    // because recipe_chunks writes just 16 PLTE entries, and a 1-bit palette stops at 1. The
    // result is one less than a power of two, which lets the code below use it as a bit mask.
    const uint32_t max = std::min(s.colour == 3 ? 15u : 0xFFFFu, (1u << s.depth) - 1);
    std::vector<uint32_t> v((size_t)s.width * s.height * n);
    Random r(s.seed);
    for (int y = 0; y < s.height; y++) {
        for (int x = 0; x < s.width; x++) {
            // One draw decides for the whole pixel: 0 gives noise, 1 gives extremes, 2 and 3
            // repeat the pixel to the left, and 4 to 7 give the ramp. In column 0 there is no left
            // pixel, so 2 and 3 fall through to the ramp too.
            const uint32_t kind = r.next() % 8;
            for (int c = 0; c < n; c++) {
                uint32_t value;
                if (kind == 0) value = r.next() & max;
                else if (kind == 1) value = (c & 1) ? max : 0;
                else if (kind < 4 && x > 0) value = v[((size_t)y * s.width + x - 1) * n + c];
                else value = (uint32_t)(((x * 37 + y * 11 + c * 50) * (max + 1) / 256 + r.next() % 9) & max);
                // The row must be filled from left to right, since the repeat case reads the pixel
                // stored just before. As an example of the ramp at depth 8, x = 10, y = 2, c = 1
                // gives 370 + 22 + 50 = 442, and with noise 0 the mask leaves 186.
                v[((size_t)y * s.width + x) * n + c] = value;
            }
        }
    }
    return v;
}

// The unfiltered bytes of row y of the sub-image at (x0, y0) with steps dx.
Bytes row_bytes(const PngRecipe &s, const std::vector<uint32_t> &v, int y, int x0, int dx) {
    const int n = channels_of(s.colour);
    Bytes row;
    uint32_t acc = 0;
    int bits = 0;
    for (int x = x0; x < s.width; x += dx) {
        for (int c = 0; c < n; c++) {
            const uint32_t value = v[((size_t)y * s.width + x) * n + c];
            if (s.depth == 16) {
                // 16-bit samples are stored with the high byte first.
                row.push_back((uint8_t)(value >> 8));
                row.push_back((uint8_t)value);
            } else if (s.depth == 8) {
                row.push_back((uint8_t)value);
            } else {
                // Small samples fill a byte from its top bit down. The depths used here, 1, 2 and
                // 4, divide 8, so the count lands exactly on 8 and no sample straddles two bytes.
                acc = acc << s.depth | value;
                bits += s.depth;
                if (bits == 8) {
                    row.push_back((uint8_t)acc);
                    acc = 0;
                    bits = 0;
                }
            }
        }
    }
    // Rows start on a byte boundary, so a partly filled last byte is shifted up and padded with
    // zero bits. Three 1-bit samples 1, 0, 1 leave acc = 5 and give 5 << 5 = 0xA0.
    if (bits > 0) row.push_back((uint8_t)(acc << (8 - bits)));
    return row;
}

// The PNG predictor as the PNG format defines it.
int paeth(int a, int b, int c) {
    // Here a is the byte to the left, b the one above and c the one above left. The arithmetic is
    // in int because p can fall below 0 or rise above 255.
    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    // The order of the comparisons settles ties: a wins over b, and b over c. With a = 6, b = 12,
    // c = 10, p is 8 and the distances are 2, 4 and 2, so the answer is 6 and not 10. A decoder
    // has to break ties the same way to get the pixels back.
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Appends one scanline to out: the filter number, then the differences from the prediction. Both
// cur and prior hold unfiltered bytes, and prior must be at least as long as cur. A filter number
// outside 1 to 4 predicts 0 and so copies the bytes.
void filter_row(int filter, int bpp, const Bytes &cur, const Bytes &prior, Bytes &out) {
    out.push_back((uint8_t)filter);
    for (size_t i = 0; i < cur.size(); i++) {
        // The first bpp bytes have no left neighbour and use 0 for a and c. The distance is a
        // whole pixel, so a byte is predicted from the same channel of the pixel before.
        const int a = i >= (size_t)bpp ? cur[i - bpp] : 0, b = prior[i], c = i >= (size_t)bpp ? prior[i - bpp] : 0;
        int pred = 0;
        switch (filter) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
        }
        // The difference wraps modulo 256: a byte of 3 predicted as 250 is stored as 9, and 250 +
        // 9 wraps back to 3.
        out.push_back((uint8_t)(cur[i] - pred));
    }
}

// Compresses the data in a single call. With bare set the result is plain DEFLATE, without the
// zlib header and Adler-32. A zlib failure aborts the test program, because there would be no file
// to test with.
Bytes compress_stream(const Bytes &raw, int level, bool bare) {
    z_stream z;
    memset(&z, 0, sizeof z);
    // Negative window bits are how zlib is asked for a stream without header and trailer; 15 means
    // a 32 KB window in both forms.
    if (deflateInit2(&z, level, Z_DEFLATED, bare ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
    // deflateBound needs the initialised stream, as its answer depends on the settings. A buffer
    // of this size lets one Z_FINISH call reach Z_STREAM_END, so no output loop is needed.
    Bytes out(deflateBound(&z, raw.size()) + 16);
    z.next_in = (Bytef *)raw.data();
    z.avail_in = (uInt)raw.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    // The buffer was sized for the worst case; total_out is the real length and must be read
    // before the stream is released.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t adler(const Bytes &data) {
    // 1 is the starting value of an Adler-32, unlike a CRC-32, which starts from 0 in zlib.
    return (uint32_t)adler32(1, data.data(), (uInt)data.size());
}

void add_chunk(Bytes &png, const std::string &type, const Bytes &data) {
    // The length counts the data alone, without type or CRC.
    put32be(png, (uint32_t)data.size());
    // The CRC covers the type and the data but not the length, so those two are first joined into
    // one buffer.
    Bytes body = bytes_of(type);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32be(png, (uint32_t)crc32(0, body.data(), (uInt)body.size()));
}

typedef std::vector<std::pair<std::string, Bytes>> Chunks;

// IDAT chunks of the stream, split and padded with empty ones as asked.
void add_idat(Chunks &chunks, const Bytes &z, size_t split, bool empties) {
    if (empties) chunks.push_back({"IDAT", {}});
    // A split of 0 means one chunk for the whole stream. The step is kept above 0 even for an
    // empty stream, which then produces no data chunk.
    const size_t step = split ? split : (z.empty() ? 1 : z.size());
    for (size_t at = 0; at < z.size(); at += step) {
        // The last piece takes what is left: 10 bytes with a split of 4 become chunks of 4, 4 and
        // 2. With empties there is also one empty chunk in front and one after each piece, seven
        // in total.
        chunks.push_back({"IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + step))});
        if (empties) chunks.push_back({"IDAT", {}});
    }
}

// Puts the chunks in file order: CgBI ahead of IHDR, then PLTE and tRNS ahead of the image data
// they apply to. The stream must come from recipe_stream with the same recipe, or the CgBI chunk
// and the stream format disagree.
Chunks recipe_chunks(const PngRecipe &s, const Bytes &stream) {
    Chunks chunks;
    if (s.iphone) chunks.push_back({"CgBI", {0x50, 0x00, 0x20, 0x06}});
    chunks.push_back({"IHDR", png_ihdr((uint32_t)s.width, (uint32_t)s.height, s.depth, s.colour, s.interlaced)});
    if (s.colour == 3) {
        // Sixteen entries, enough for the indexes 0 to 15 that samples() produces. The three
        // formulas stay within a byte: they end at 240, 120 and 225 for i = 15.
        Bytes plte;
        for (int i = 0; i < 16; i++) {
            plte.push_back((uint8_t)(i * 16));
            plte.push_back((uint8_t)(255 - i * 9));
            plte.push_back((uint8_t)(i * i));
        }
        chunks.push_back({"PLTE", plte});
    }
    if (s.trns) {
        Bytes t;
        if (s.colour == 3) {
            // Only the first 8 of the 16 palette entries get an alpha value, from 0 to 210. The
            // PNG format treats the entries that are not listed as opaque.
            for (int i = 0; i < 8; i++) t.push_back((uint8_t)(i * 30));
        } else {
            // One colour the sample generator makes often (0 in every channel).
            for (int c = 0; c < (s.colour == 2 || s.colour == 6 ? 3 : 1); c++) t.insert(t.end(), {0, 0});
        }
        chunks.push_back({"tRNS", t});
    }
    add_idat(chunks, stream, s.idat_split, s.empty_idats);
    chunks.push_back({"IEND", {}});
    return chunks;
}

Bytes recipe_stream(const PngRecipe &s, const Bytes &raw) {
    // A CgBI file carries its image data as plain DEFLATE, so the iPhone flag also selects the
    // bare form.
    return compress_stream(raw, s.level, s.iphone);
}

// ---- hand-made DEFLATE streams ----

struct BitWriter {
    // Bytes completed so far; the bits of the unfinished byte wait in acc, and n, from 0 to 7
    // between calls, says how many there are.
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    // Writes the low count bits of v, lowest first, which is how DEFLATE stores its number fields.
    // Writing 6 in three bits to an empty writer gives the byte 0x06.
    void bits(uint32_t v, int count) {
        for (int i = 0; i < count; i++) {
            acc |= ((v >> i) & 1) << n;
            if (++n == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                n = 0;
            }
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t c, int len) {
        // Sending single bits from the top reverses the order that bits() would use: code 110
        // becomes the byte 0x03. A length of 0 writes nothing.
        for (int i = len - 1; i >= 0; i--) bits((c >> i) & 1, 1);
    }
    // Pads the last byte with zero bits. The bytes stay in the writer, so a caller takes the
    // result once, when the stream is complete.
    Bytes done() {
        if (n > 0) out.push_back((uint8_t)acc);
        acc = 0;
        n = 0;
        return out;
    }
};

// Writes a symbol in DEFLATE's fixed code, where the length depends on the range: symbol 0 is 0x30
// in 8 bits, 256 is seven zero bits and 285 is 0xC5 in 8 bits. Symbols 286 and 287 have codes but
// no meaning, and they are accepted because the anomaly cases need them.
void fixed_literal(BitWriter &w, int sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}

// Canonical codes for code lengths (garbage where the lengths over-subscribe).
std::vector<uint32_t> canonical(const std::vector<int> &lengths) {
    int count[16] = {0};
    for (int l : lengths) count[l]++;
    // Length 0 marks an unused symbol, which must not take up code space.
    count[0] = 0;
    uint32_t next[16] = {0}, code = 0;
    for (int bits = 1; bits < 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// One symbol of a dynamic block, with its optional distance. The extra bits are given by hand and
// are not derived from the symbol, so a token can describe a copy that no compressor would write.
struct Token {
    int sym;             // literal/length symbol
    int len_extra = 0, len_bits = 0;
    int dist = -1;       // distance symbol, or -1
    int dist_extra = 0, dist_bits = 0;
};

// A final dynamic block: the given code lengths (their count gives HLIT
// and HDIST), written with a complete code-length code, then the tokens.
// `cl_symbols` replaces the code-length symbols (pairs of symbol and extra
// bits) when not empty; `cl_lengths` replaces the code-length code.
void dynamic_block(BitWriter &w, const std::vector<int> &lit, const std::vector<int> &dist,
                   const std::vector<Token> &tokens, const std::vector<std::pair<int, int>> &cl_symbols = {},
                   std::vector<int> cl_lengths = {}) {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (cl_lengths.empty()) {
        // Default code-length code: 4 bits for symbols 0 to 12 and 5 bits for 13 to 18. It fills
        // the code space exactly, as 13/16 + 6/32 = 1.
        cl_lengths.assign(19, 5);
        for (int i = 0; i < 13; i++) cl_lengths[i] = 4;
    }
    const std::vector<uint32_t> cl_codes = canonical(cl_lengths);
    // The block is marked as final, then gets type 2, dynamic codes.
    w.bits(1, 1);
    w.bits(2, 2);
    // The header stores the counts less their minimum in 5 bits, so lit must have 257 to 288
    // entries and dist 1 to 32.
    w.bits((uint32_t)lit.size() - 257, 5);
    w.bits((uint32_t)dist.size() - 1, 5);
    // All 19 code lengths are sent, so none of the trailing ones are trimmed.
    w.bits(19 - 4, 4);
    // They go out in the order the format fixes, not by symbol number.
    for (int i = 0; i < 19; i++) w.bits((uint32_t)cl_lengths[order[i]], 3);
    // Only the repeat symbols carry extra bits: 16 has 2, 17 has 3 and 18 has 7.
    static const int extra_bits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    if (cl_symbols.empty()) {
        // Without explicit symbols each length is written as itself, with no repeats. The literal
        // and distance lengths form one continuous sequence.
        for (int l : lit) w.code(cl_codes[l], cl_lengths[l]);
        for (int l : dist) w.code(cl_codes[l], cl_lengths[l]);
    } else {
        // The tokens below are still coded from lit and dist, so for a valid block these symbols
        // must spell out the same lengths.
        for (auto [sym, extra] : cl_symbols) {
            w.code(cl_codes[sym], cl_lengths[sym]);
            w.bits((uint32_t)extra, extra_bits[sym]);
        }
    }
    const std::vector<uint32_t> lit_codes = canonical(lit), dist_codes = canonical(dist);
    for (const Token &t : tokens) {
        w.code(lit_codes[t.sym], lit[t.sym]);
        w.bits((uint32_t)t.len_extra, t.len_bits);
        if (t.dist >= 0) {
            w.code(dist_codes[t.dist], dist[t.dist]);
            w.bits((uint32_t)t.dist_extra, t.dist_bits);
        }
    }
}

// The checksum is taken from raw, which the caller passes as the expected output; nothing here
// inflates the stream to compare. The default header 0x7801 is 31 * 991, which satisfies the zlib
// header check.
Bytes zlib_wrap(const Bytes &deflate, const Bytes &raw, int header = 0x7801) {
    Bytes z(2 + deflate.size());
    z[0] = (uint8_t)(header >> 8);
    z[1] = (uint8_t)header;
    std::copy(deflate.begin(), deflate.end(), z.begin() + 2);
    put32be(z, adler(raw));
    return z;
}

// A file of a 4 x 2 grey image with the given zlib stream.
Bytes grey_4x2(const Bytes &z) {
    return png_with_chunks({{"IHDR", png_ihdr(4, 2, 8, 0)}, {"IDAT", z}, {"IEND", {}}});
}

// The raw rows of that image: filter 0, then 4 grey bytes, twice.
const Bytes kGreyRaw = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};

// kGreyRaw as fixed-code literals, with `bad` (a symbol, or a length symbol
// and distance code) after `at` literals.
Bytes fixed_stream(size_t at, int bad_sym, int bad_dist = -1) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (size_t i = 0; i < kGreyRaw.size(); i++) {
        // A negative bad_sym leaves the stream intact. Otherwise the symbol goes in ahead of
        // literal number at, so at is also the number of bytes already output when the decoder
        // meets it.
        if (i == at && bad_sym >= 0) {
            fixed_literal(w, bad_sym);
            // Fixed distance codes are plain 5-bit numbers. No extra bits follow, which is right
            // for the codes 0 to 3 used by some callers.
            if (bad_dist >= 0) w.code((uint32_t)bad_dist, 5);
        }
        fixed_literal(w, kGreyRaw[i]);
    }
    // With at = 10 the loop never meets the position, so the symbol goes between the last literal
    // and the end-of-block symbol.
    if (at >= kGreyRaw.size() && bad_sym >= 0) {
        fixed_literal(w, bad_sym);
        if (bad_dist >= 0) w.code((uint32_t)bad_dist, 5);
    }
    fixed_literal(w, 256);
    return w.done();
}

// Makes a stored block that has to begin on a byte boundary, because its 3 header bits and their
// padding are written as one whole byte. With both fixes at 0, ten bytes of data get the header 01
// 0A 00 F5 FF: the length and its complement, low byte first.
Bytes stored_block(const Bytes &data, bool final, int len_fix = 0, int nlen_fix = 0) {
    Bytes b = {(uint8_t)(final ? 1 : 0)};
    const uint32_t len = (uint32_t)data.size() + len_fix, nlen = (~(uint32_t)data.size() & 0xFFFF) ^ nlen_fix;
    b.push_back((uint8_t)len);
    b.push_back((uint8_t)(len >> 8));
    b.push_back((uint8_t)nlen);
    b.push_back((uint8_t)(nlen >> 8));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<Token> literal_tokens(const Bytes &raw) {
    std::vector<Token> t;
    for (uint8_t v : raw) t.push_back(Token{v});
    // Symbol 256 ends the block; the case without an end of block removes this last token.
    t.push_back(Token{256});
    return t;
}

}  // namespace

// Lays out the 13 bytes of the header chunk. Values are not checked, since the header tests depend
// on writing invalid ones.
Bytes png_ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace) {
    Bytes b;
    put32be(b, w);
    put32be(b, h);
    b.push_back((uint8_t)depth);
    b.push_back((uint8_t)colour);
    // Compression and filter method, at offsets 10 and 11, where the header tests later put other
    // values.
    b.push_back(0);
    b.push_back(0);
    b.push_back((uint8_t)interlace);
    return b;
}

Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>> &chunks) {
    // Eight signature bytes. Code that joins two results of this function has to skip them in the
    // second one.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto &c : chunks) add_chunk(png, c.first, c.second);
    return png;
}

// Produces the data that goes into the compressor: filtered rows, pass after pass for an
// interlaced image. The entries of the tables are first column, first row, column step and row
// step.
Bytes png_scanlines(const PngRecipe &s) {
    static const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int whole[1][4] = {{0, 0, 1, 1}};
    const std::vector<uint32_t> v = samples(s);
    // The filters work on whole bytes, so formats with less than a byte per pixel use a distance
    // of 1. For 16-bit RGB it is 3 * 16 / 8 = 6.
    const int bpp = std::max(1, channels_of(s.colour) * s.depth / 8);
    // A different seed from the one in samples(), so the filter choices do not follow the same
    // sequence as the pixels.
    Random r(s.seed ^ 0x5bd1e995u);
    Bytes out;
    for (int p = 0; p < (s.interlaced ? 7 : 1); p++) {
        const int *pass = s.interlaced ? adam7[p] : whole[0];
        // A pass without pixels writes nothing, not even filter bytes. An image of width 1 drops
        // the passes that start at column 4, 2 or 1.
        if (pass[0] >= s.width || pass[1] >= s.height) continue;
        Bytes prior;
        for (int y = pass[1]; y < s.height; y += pass[3]) {
            const Bytes cur = row_bytes(s, v, y, pass[0], pass[2]);
            // The first row of a pass is predicted from zeros. prior is created anew for each
            // pass, because rows of another pass differ in length and position.
            if (prior.empty()) prior.assign(cur.size(), 0);
            filter_row(s.filter >= 0 ? s.filter : (int)(r.next() % 5), bpp, cur, prior, out);
            // Prediction uses the unfiltered row, so cur is kept and not what filter_row wrote.
            prior = cur;
        }
    }
    return out;
}

Bytes make_png(const PngRecipe &s) {
    return png_with_chunks(recipe_chunks(s, recipe_stream(s, png_scanlines(s))));
}

std::vector<PngCase> png_table(bool quick) {
    // Includes 16, 32, 64, 128 and 256 together with the widths one below and one above them.
    static const int widths[] = {1,  2,  3,  4,  5,  6,   7,   8,   9,   11,  15,  16,  17,  23,  31,  32, 33,
                                 47, 63, 64, 65, 95, 100, 127, 128, 129, 191, 200, 255, 256, 257, 299, 300};
    static const int heights[] = {1, 2, 3, 4, 5, 6, 9, 13};
    static const int levels[] = {0, 1, 6, 9};
    std::vector<PngCase> cases;
    const int n_widths = (int)(sizeof widths / sizeof widths[0]);
    for (int colour : {0, 4, 2, 6}) {
        // A quick run takes every third width but keeps the index wi, from which height, level and
        // seed follow. Its cases are therefore the same files as in the full run.
        for (int wi = 0; wi < n_widths; wi += quick ? 3 : 1) {
            for (int filter = -1; filter <= 4; filter++) {
                PngRecipe s;
                s.colour = colour;
                s.width = widths[wi];
                // filter + 1 keeps the index from going negative, as filter starts at -1. For the
                // first case, wi = 0, filter = -1 and colour 0, height and level both use index 0,
                // giving a 1 x 1 image at level 0.
                s.height = heights[(wi * 3 + filter + 1 + colour) % 8];
                s.filter = filter;
                s.level = levels[(wi + filter + 1 + colour / 2) % 4];
                s.seed = (uint32_t)(wi * 131 + filter * 7 + colour);
                cases.push_back({"colour" + std::to_string(colour) + "-" + std::to_string(s.width) + "x" +
                                     std::to_string(s.height) + "-filter" + std::to_string(filter) + "-level" +
                                     std::to_string(s.level),
                                 make_png(s), PNG_FAST});
            }
        }
    }
    // Each zlib level on a larger image of each type, a random filter per row.
    for (int colour : {0, 4, 2, 6}) {
        for (int level : levels) {
            PngRecipe s;
            s.colour = colour;
            s.width = 97;
            s.height = 23;
            s.level = level;
            s.seed = (uint32_t)(level * 17 + colour);
            cases.push_back({"colour" + std::to_string(colour) + "-97x23-level" + std::to_string(level), make_png(s),
                             PNG_FAST});
        }
    }
    // What the fast path leaves to stb.
    struct Other {
        const char *name;
        int colour, depth;
        bool interlaced, trns;
    } others[] = {
        {"rgb16", 2, 16, false, false},     {"rgba16", 6, 16, false, false},   {"grey16", 0, 16, false, false},
        {"grey-alpha16", 4, 16, false, false}, {"grey1", 0, 1, false, false},  {"grey2", 0, 2, false, false},
        {"grey4", 0, 4, false, false},      {"palette8", 3, 8, false, false},  {"palette8-trns", 3, 8, false, true},
        {"palette4", 3, 4, false, false},   {"palette1", 3, 1, false, false},  {"grey-trns", 0, 8, false, true},
        {"rgb-trns", 2, 8, false, true},    {"rgba-trns", 6, 8, false, true},  {"rgb16-trns", 2, 16, false, true},
        {"rgb-interlaced", 2, 8, true, false}, {"rgba-interlaced", 6, 8, true, false},
        {"grey-interlaced", 0, 8, true, false}, {"grey-alpha-interlaced", 4, 8, true, false},
        {"rgb16-interlaced", 2, 16, true, false},
    };
    for (const Other &o : others) {
        for (int w : {1, 7, 64, 129, 300}) {
            if (quick && (w == 7 || w == 129)) continue;
            PngRecipe s;
            s.colour = o.colour;
            s.depth = o.depth;
            s.interlaced = o.interlaced;
            s.trns = o.trns;
            s.width = w;
            // Nine rows give the first interlace pass, which steps by 8, a second row at y = 8, so
            // its filters have a real row above them.
            s.height = 9;
            s.seed = (uint32_t)w;
            cases.push_back({std::string(o.name) + "-" + std::to_string(w), make_png(s), PNG_STB});
        }
    }
    return cases;
}

// Makes an image of zeros in which both pixels and filter bytes are 0, without ever holding the
// raw data. A copy of 258 bytes costs 13 bits, so the file stays small for a very large size. It
// needs at least one row, as the first literal stands for the first filter byte.
Bytes png_zero_grey(uint32_t w, uint32_t h) {
    const uint64_t raw = (uint64_t)(w + 1) * h;
    BitWriter bits;
    bits.bits(1, 1);
    bits.bits(1, 2);
    fixed_literal(bits, 0);
    uint64_t left = raw - 1;
    // A copy at distance 1 repeats the last byte and so needs the literal before it. For w = 299
    // and h = 1 there are 300 bytes: one literal, one copy of 258 and 41 more literals.
    for (; left >= 258; left -= 258) {
        fixed_literal(bits, 285);  // length 258
        bits.code(0, 5);           // distance 1
    }
    for (; left > 0; left--) fixed_literal(bits, 0);
    fixed_literal(bits, 256);
    // Only the zlib header is added and no Adler-32, as in the deflate-no-adler case, which is
    // expected to take the fast path.
    Bytes z = {0x78, 0x01};
    const Bytes d = bits.done();
    z.insert(z.end(), d.begin(), d.end());
    return png_with_chunks({{"IHDR", png_ihdr(w, h, 8, 0)}, {"IDAT", z}, {"IEND", {}}});
}

std::vector<PngCase> png_small_files() {
    std::vector<PngCase> cases;
    for (int colour : {0, 4, 2, 6}) {
        PngRecipe s;
        s.colour = colour;
        s.width = 5;
        s.height = 4;
        s.seed = 7 + colour;
        // The grey image has 4 * (5 + 1) = 24 raw bytes and the RGBA one 4 * (20 + 1) = 84.
        s.idat_split = 24;
        cases.push_back({"small-colour" + std::to_string(colour), make_png(s), PNG_FAST});
    }
    return cases;
}

std::vector<PngCase> png_anomalies() {
    std::vector<PngCase> cases;
    auto add = [&](const std::string &name, const Bytes &bytes, PngPath path) { cases.push_back({name, bytes, path}); };

    // Split, empty and iPhone IDAT data, for every type.
    for (int colour : {0, 4, 2, 6}) {
        const std::string type = "colour" + std::to_string(colour);
        // A split of 1 puts every byte in its own chunk. The largest image here has 11 * 85 = 935
        // raw bytes, so 1000 leaves the stream whole.
        for (size_t split : {1, 2, 3, 7, 64, 1000}) {
            PngRecipe s;
            s.colour = colour;
            s.width = 21;
            s.height = 11;
            s.seed = (uint32_t)split;
            s.idat_split = split;
            add(type + "-idat-split" + std::to_string(split), make_png(s), PNG_FAST);
            // The recipe is reused with its seed, so both files hold the same pixels and differ
            // only in the empty chunks.
            s.empty_idats = true;
            add(type + "-idat-split" + std::to_string(split) + "-empties", make_png(s), PNG_FAST);
        }
        PngRecipe s;
        s.colour = colour;
        s.width = 19;
        s.height = 6;
        s.iphone = true;
        add(type + "-cgbi", make_png(s), PNG_FAST);
        s.idat_split = 5;
        s.empty_idats = true;
        add(type + "-cgbi-split", make_png(s), PNG_FAST);
    }

    PngRecipe base;
    base.colour = 2;
    base.width = 13;
    base.height = 7;
    base.seed = 99;
    // The shared image has 7 rows of 1 + 39 bytes, 280 in total. The cases below reuse this data
    // and header, so that each differs from the intact file in the detail under test.
    const Bytes raw = png_scanlines(base);
    const Bytes z = compress_stream(raw, 6, false);
    const Bytes ihdr = png_ihdr(13, 7, 8, 2);
    const Chunks good = {{"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}};
    auto with = [&](Chunks c) { return png_with_chunks(c); };
    Bytes plte48;
    for (int i = 0; i < 48; i++) plte48.push_back((uint8_t)(i * 5));

    // Chunk order and lengths.
    add("intact", with(good), PNG_FAST);
    add("idat-before-ihdr", with({{"IDAT", z}, {"IHDR", ihdr}, {"IEND", {}}}), PNG_STB);
    add("iend-first", with({{"IEND", {}}, {"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("iend-before-idat", with({{"IHDR", ihdr}, {"IEND", {}}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("no-iend", with({{"IHDR", ihdr}, {"IDAT", z}}), PNG_STB);
    add("no-idat", with({{"IHDR", ihdr}, {"IEND", {}}}), PNG_STB);
    add("only-empty-idat", with({{"IHDR", ihdr}, {"IDAT", {}}, {"IDAT", {}}, {"IEND", {}}}), PNG_STB);
    add("no-ihdr", with({{"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("two-ihdr", with({{"IHDR", ihdr}, {"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    // Cuts off the last byte, the interlace method.
    add("ihdr-12-bytes", with({{"IHDR", Bytes(ihdr.begin(), ihdr.end() - 1)}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    Bytes ihdr14 = ihdr;
    ihdr14.push_back(0);
    add("ihdr-14-bytes", with({{"IHDR", ihdr14}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    {
        Bytes f = with(good);
        f.insert(f.end(), {'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g'});
        add("bytes-after-iend", f, PNG_FAST);
        Bytes g = with({{"IHDR", ihdr}, {"IDAT", z}, {"IEND", bytes_of("data")}});
        add("iend-with-data", g, PNG_FAST);
        Bytes h = with(good);
        // Removes the CRC, so the file ends right after the four letters IEND.
        h.resize(h.size() - 4);
        add("iend-without-crc", h, PNG_FAST);
        // h has already lost its CRC, so two bytes less leave only the letters IE.
        h.resize(h.size() - 2);
        add("iend-type-cut", h, PNG_STB);
    }
    add("plte-in-rgb", with({{"IHDR", ihdr}, {"PLTE", plte48}, {"IDAT", z}, {"IEND", {}}}), PNG_FAST);
    add("plte-empty", with({{"IHDR", ihdr}, {"PLTE", {}}, {"IDAT", z}, {"IEND", {}}}), PNG_FAST);
    add("plte-after-idat", with({{"IHDR", ihdr}, {"IDAT", z}, {"PLTE", plte48}, {"IEND", {}}}), PNG_FAST);
    add("plte-4-bytes", with({{"IHDR", ihdr}, {"PLTE", {1, 2, 3, 4}}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    // 771 bytes are 257 * 3, one entry more than the 256 a palette may have.
    add("plte-257-entries", with({{"IHDR", ihdr}, {"PLTE", Bytes(771, 9)}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("plte-before-ihdr", with({{"PLTE", plte48}, {"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("trns-before-idat", with({{"IHDR", ihdr}, {"tRNS", {0, 1, 0, 2, 0, 3}}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("trns-after-idat", with({{"IHDR", ihdr}, {"IDAT", z}, {"tRNS", {0, 1, 0, 2, 0, 3}}, {"IEND", {}}}), PNG_STB);
    add("trns-bad-length", with({{"IHDR", ihdr}, {"tRNS", {0, 1}}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("ancillary-before-ihdr", with({{"tEXt", bytes_of("a\0b")}, {"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}}),
        PNG_STB);
    // The stream is cut after 5 bytes, with another chunk between the halves. A lower-case first
    // letter marks a chunk as ancillary, so a decoder may skip zzzz, unlike ABCD below.
    add("ancillary-chunks", with({{"IHDR", ihdr}, {"gAMA", {0, 0, 0xB1, 0x8F}}, {"tEXt", bytes_of("k")},
                                  {"IDAT", Bytes(z.begin(), z.begin() + 5)}, {"zzzz", {}},
                                  {"IDAT", Bytes(z.begin() + 5, z.end())}, {"tIME", Bytes(7, 1)}, {"IEND", {}}}),
        PNG_FAST);
    add("unknown-critical", with({{"IHDR", ihdr}, {"ABCD", {1}}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    add("unknown-critical-after-idat", with({{"IHDR", ihdr}, {"IDAT", z}, {"ZZZZ", {}}, {"IEND", {}}}), PNG_STB);
    // Lengths just below 2^31, at 2^31 and just below 2^32, where signed or 32-bit offset
    // arithmetic would go wrong. They are written by hand because add_chunk always stores the true
    // size.
    for (uint32_t length : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFF0u}) {
        Bytes f = with({{"IHDR", ihdr}});
        put32be(f, length);
        f.insert(f.end(), {'t', 'E', 'X', 't', 1, 2, 3, 4});
        Bytes rest = with({{"IDAT", z}, {"IEND", {}}});
        // Skips the 8 signature bytes of the second part, as f already has them.
        f.insert(f.end(), rest.begin() + 8, rest.end());
        add("ancillary-length-" + std::to_string(length), f, PNG_STB);
    }
    {
        Bytes f = with({{"IHDR", ihdr}});
        put32be(f, (1u << 30) + 1);
        f.insert(f.end(), {'I', 'D', 'A', 'T'});
        f.insert(f.end(), z.begin(), z.end());
        add("idat-over-2^30", f, PNG_STB);
        Bytes g = with({{"IHDR", ihdr}});
        // Claims 100 bytes more than there are. The file ends with the stream, without CRC or
        // IEND.
        put32be(g, (uint32_t)z.size() + 100);
        g.insert(g.end(), {'I', 'D', 'A', 'T'});
        g.insert(g.end(), z.begin(), z.end());
        add("idat-past-the-end", g, PNG_STB);
    }
    // CgBI placement, and a CgBI file whose stream keeps its zlib header.
    add("cgbi-after-ihdr", with({{"IHDR", ihdr}, {"CgBI", {}}, {"IDAT", compress_stream(raw, 6, true)}, {"IEND", {}}}),
        PNG_FAST);
    add("cgbi-after-idat", with({{"IHDR", ihdr}, {"IDAT", compress_stream(raw, 6, true)}, {"CgBI", {}}, {"IEND", {}}}),
        PNG_FAST);
    add("cgbi-zlib-header", with({{"CgBI", {}}, {"IHDR", ihdr}, {"IDAT", z}, {"IEND", {}}}), PNG_EITHER);

    // Header fields.
    struct Field {
        const char *name;
        // Two entries lie just above 2^30 bytes of pixels or well above it: 65536 * 4097 * 4 is
        // 2^30 + 2^18, and 2^24 * 100 is about 1.7 * 10^9.
        uint32_t w, h;
        int depth, colour, comp, filter, interlace;
    } fields[] = {
        {"width-0", 0, 7, 8, 2, 0, 0, 0},          {"height-0", 13, 0, 8, 2, 0, 0, 0},
        {"width-2^24+1", (1u << 24) + 1, 1, 8, 0, 0, 0, 0}, {"height-2^24+1", 1, (1u << 24) + 1, 8, 0, 0, 0, 0},
        {"2^30-bytes", 1u << 24, 100, 8, 0, 0, 0, 0}, {"2^30-bytes-rgba", 65536, 4097, 8, 6, 0, 0, 0},
        {"depth-3", 13, 7, 3, 2, 0, 0, 0},         {"depth-7", 13, 7, 7, 2, 0, 0, 0},
        {"palette-16", 13, 7, 16, 3, 0, 0, 0},     {"colour-1", 13, 7, 8, 1, 0, 0, 0},
        {"colour-5", 13, 7, 8, 5, 0, 0, 0},        {"colour-7", 13, 7, 8, 7, 0, 0, 0},
        {"compression-1", 13, 7, 8, 2, 1, 0, 0},   {"filter-method-1", 13, 7, 8, 2, 0, 1, 0},
        {"interlace-2", 13, 7, 8, 2, 0, 0, 2},     {"palette-without-plte", 13, 7, 8, 3, 0, 0, 0},
    };
    for (const Field &f : fields) {
        Bytes h = png_ihdr(f.w, f.h, f.depth, f.colour, f.interlace);
        // png_ihdr always writes 0 in these two places, so they are set afterwards. The CRC is
        // worked out later, in add_chunk, and matches the changed bytes.
        h[10] = (uint8_t)f.comp;
        h[11] = (uint8_t)f.filter;
        add(std::string("ihdr-") + f.name, with({{"IHDR", h}, {"IDAT", z}, {"IEND", {}}}), PNG_STB);
    }

    // Filter bytes, and too little or too much data.
    const size_t stride = 13 * 3 + 1;
    // 5 and 255 are not filter types. 4 is a valid one, so that file still decodes, only to other
    // pixels, and stays on the fast path.
    for (auto [row, value] : std::vector<std::pair<int, int>>{{0, 5}, {3, 5}, {6, 255}, {6, 4}}) {
        Bytes r = raw;
        r[row * stride] = (uint8_t)value;
        add("filter-" + std::to_string(value) + "-row" + std::to_string(row),
            with({{"IHDR", ihdr}, {"IDAT", compress_stream(r, 6, false)}, {"IEND", {}}}), value <= 4 ? PNG_FAST : PNG_STB);
    }
    // From 280 bytes these leave 279, 240 and 1, or give 281 and 1280. The data is compressed
    // again, so the stream itself is intact and only its decoded size disagrees with the header.
    for (long extra : {-1L, -(long)stride, -(long)raw.size() + 1, 1L, 1000L}) {
        Bytes r = raw;
        if (extra < 0) r.resize(raw.size() + extra);
        else r.insert(r.end(), (size_t)extra, 0);
        add("data" + std::string(extra > 0 ? "+" : "") + std::to_string(extra),
            with({{"IHDR", ihdr}, {"IDAT", compress_stream(r, 6, false)}, {"IEND", {}}}), PNG_STB);
    }

    // Hand-made streams for the 4 x 2 grey image.
    const Bytes fixed = fixed_stream(0, -1);
    add("deflate-fixed", grey_4x2(zlib_wrap(fixed, kGreyRaw)), PNG_FAST);
    {
        Bytes z2 = zlib_wrap(fixed, kGreyRaw);
        // Damages the checksum only; the compressed data before it is untouched.
        z2.back() ^= 0x5A;
        add("deflate-wrong-adler", grey_4x2(z2), PNG_FAST);
        z2.resize(z2.size() - 4);
        add("deflate-no-adler", grey_4x2(z2), PNG_FAST);
        Bytes z3 = zlib_wrap(fixed, kGreyRaw);
        z3.insert(z3.end(), {1, 2, 3});
        add("deflate-bytes-after-stream", grey_4x2(z3), PNG_FAST);
        Bytes z4 = zlib_wrap(fixed, kGreyRaw);
        // Drops the 4 checksum bytes and the last byte of the block. The block has 3 + 80 + 7 = 90
        // bits in 12 bytes, so the lost byte held the last 2 bits of the end-of-block code and all
        // ten literals remain.
        z4.resize(z4.size() - 5);
        add("deflate-cut-in-block", grey_4x2(z4), PNG_EITHER);
    }
    for (int sym : {286, 287}) {
        // Ahead of the first literal, in the middle, and after the last one, when the output is
        // already complete.
        for (size_t at : {0, 5, 10}) {
            add("deflate-length-code-" + std::to_string(sym) + "-at" + std::to_string(at),
                grey_4x2(zlib_wrap(fixed_stream(at, sym), kGreyRaw)), PNG_STB);
        }
    }
    for (int dist : {30, 31}) {
        for (size_t at : {3, 10}) {
            add("deflate-distance-code-" + std::to_string(dist) + "-at" + std::to_string(at),
                grey_4x2(zlib_wrap(fixed_stream(at, 257, dist), kGreyRaw)), PNG_STB);
        }
    }
    // Distance past the start of the output: none yet, and 4 after 3 bytes (code 3 is distance 4).
    add("deflate-distance-before-start", grey_4x2(zlib_wrap(fixed_stream(0, 257, 0), kGreyRaw)), PNG_STB);
    add("deflate-distance-4-after-3", grey_4x2(zlib_wrap(fixed_stream(3, 257, 3), kGreyRaw)), PNG_STB);
    {
        // A run: filter 0, then 4 x 7 written as a literal and a copy of distance 1.
        const Bytes run_raw = {0, 7, 7, 7, 7, 0, 7, 7, 7, 7};
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_literal(w, 0);
        fixed_literal(w, 7);
        fixed_literal(w, 257);  // length 3
        w.code(0, 5);           // distance 1
        fixed_literal(w, 0);
        fixed_literal(w, 7);
        fixed_literal(w, 257);  // length 3
        w.code(0, 5);
        fixed_literal(w, 256);
        add("deflate-copies", grey_4x2(zlib_wrap(w.done(), run_raw)), PNG_FAST);
    }
    // Stored blocks.
    add("deflate-stored", grey_4x2(zlib_wrap(stored_block(kGreyRaw, true), kGreyRaw)), PNG_FAST);
    {
        // The cut falls inside the first row of 5 bytes, so the decoder has to join a row from two
        // blocks.
        Bytes two = stored_block(Bytes(kGreyRaw.begin(), kGreyRaw.begin() + 4), false);
        Bytes rest = stored_block(Bytes(kGreyRaw.begin() + 4, kGreyRaw.end()), true);
        two.insert(two.end(), rest.begin(), rest.end());
        add("deflate-stored-two", grey_4x2(zlib_wrap(two, kGreyRaw)), PNG_FAST);
        // An empty stored block is 5 whole bytes, so the fixed block after it starts on a byte
        // boundary and can simply be appended.
        Bytes empty_first = stored_block({}, false);
        empty_first.insert(empty_first.end(), fixed.begin(), fixed.end());
        add("deflate-stored-empty-then-fixed", grey_4x2(zlib_wrap(empty_first, kGreyRaw)), PNG_FAST);
    }
    // Flips the lowest bit of the complement, so it no longer matches the length.
    add("deflate-stored-nlen", grey_4x2(zlib_wrap(stored_block(kGreyRaw, true, 0, 1), kGreyRaw)), PNG_STB);
    add("deflate-stored-past-end", grey_4x2(zlib_wrap(stored_block(kGreyRaw, true, 90, 0), kGreyRaw)), PNG_STB);
    // The low three bits of 0x07 are the final flag and block type 3, which DEFLATE reserves.
    add("deflate-reserved-block", grey_4x2(zlib_wrap({0x07, 0, 0}, kGreyRaw)), PNG_STB);
    // zlib headers: stb checks the check bits, FDICT and CM, and ignores CINFO.
    add("zlib-check-bits", grey_4x2(zlib_wrap(fixed, kGreyRaw, 0x7802)), PNG_STB);
    // 0x7820 is already a multiple of 31, so this adds a full 31 and gives 0x783F. The FDICT bit
    // 0x20 is still set and the header check still holds, which leaves FDICT as the only
    // objection.
    add("zlib-fdict", grey_4x2(zlib_wrap(fixed, kGreyRaw, 0x7820 + (31 - 0x7820 % 31))), PNG_STB);
    // 0x7700 leaves 22 modulo 31, so 9 is added and the header 0x7709 passes the check with method
    // 7.
    add("zlib-cm-7", grey_4x2(zlib_wrap(fixed, kGreyRaw, 0x7700 + (31 - 0x7700 % 31) % 31)), PNG_STB);
    add("zlib-cinfo-15", grey_4x2(zlib_wrap(fixed, kGreyRaw, 0xF800 + (31 - 0xF800 % 31) % 31)), PNG_FAST);
    add("zlib-one-byte", grey_4x2({0x78}), PNG_STB);
    add("zlib-empty-stream", grey_4x2({}), PNG_STB);

    // Dynamic blocks.
    std::vector<int> lit(257, 0);
    for (uint8_t v : kGreyRaw) lit[v] = 4;
    lit[256] = 4;
    {
        BitWriter w;
        dynamic_block(w, lit, {1}, literal_tokens(kGreyRaw));
        add("dynamic-incomplete-codes", grey_4x2(zlib_wrap(w.done(), kGreyRaw)), PNG_FAST);
    }
    {
        std::vector<int> full(257, 8);
        // 255 codes of 8 bits and two of 9 fill the space exactly: 255/256 + 2/512 = 1.
        full[255] = full[256] = 9;
        BitWriter w;
        dynamic_block(w, full, {1}, literal_tokens(kGreyRaw));
        add("dynamic-complete-codes", grey_4x2(zlib_wrap(w.done(), kGreyRaw)), PNG_FAST);
    }
    {
        std::vector<int> over = lit;
        // Nine codes of length 1, where only two can exist.
        for (uint8_t v : kGreyRaw) over[v] = 1;
        BitWriter w;
        dynamic_block(w, over, {1}, literal_tokens(kGreyRaw));
        add("dynamic-over-subscribed", grey_4x2(zlib_wrap(w.done(), kGreyRaw)), PNG_STB);
    }
    {
        // HLIT 288 and HDIST 32: the codes exist; stb rejects them only when used.
        std::vector<int> lit288 = lit;
        lit288.resize(288, 0);
        // Thirteen 4-bit codes still fit in 16, and three 2-bit distance codes fit in 4, so
        // neither set is over-subscribed.
        lit288[257] = lit288[286] = lit288[287] = 4;
        std::vector<int> dist32(32, 0);
        dist32[0] = dist32[30] = dist32[31] = 2;
        BitWriter w;
        dynamic_block(w, lit288, dist32, literal_tokens(kGreyRaw));
        add("dynamic-288-32-unused", grey_4x2(zlib_wrap(w.done(), kGreyRaw)), PNG_FAST);
        for (int sym : {286, 287}) {
            std::vector<Token> t = literal_tokens(kGreyRaw);
            // The symbol comes after four literals, so the decoder has valid output before it
            // meets it.
            t.insert(t.begin() + 4, Token{sym});
            BitWriter w2;
            dynamic_block(w2, lit288, dist32, t);
            add("dynamic-uses-" + std::to_string(sym), grey_4x2(zlib_wrap(w2.done(), kGreyRaw)), PNG_STB);
        }
        for (int d : {30, 31}) {
            std::vector<Token> t = literal_tokens(kGreyRaw);
            Token copy{257};
            copy.dist = d;
            // The 13 extra bits are written as zeros.
            copy.dist_bits = 13;
            t.insert(t.begin() + 4, copy);
            BitWriter w2;
            dynamic_block(w2, lit288, dist32, t);
            add("dynamic-uses-distance-" + std::to_string(d), grey_4x2(zlib_wrap(w2.done(), kGreyRaw)), PNG_STB);
        }
    }
    {
        // Code-length symbols: a repeat (16) with nothing before it, a run
        // of zeros (18) past the end, and an over-subscribed code-length code.
        BitWriter w;
        dynamic_block(w, lit, {1}, literal_tokens(kGreyRaw), {{16, 0}});
        add("dynamic-repeat-first", grey_4x2(zlib_wrap(w.done(), kGreyRaw)), PNG_STB);
        BitWriter w2;
        // Symbol 18 with 127 stands for 11 + 127 = 138 zeros. Three of them make 414, while the
        // header announces 257 + 1 = 258 lengths.
        dynamic_block(w2, lit, {1}, literal_tokens(kGreyRaw), {{18, 127}, {18, 127}, {18, 127}});
        add("dynamic-zeros-past-end", grey_4x2(zlib_wrap(w2.done(), kGreyRaw)), PNG_STB);
        BitWriter w3;
        dynamic_block(w3, lit, {1}, literal_tokens(kGreyRaw), {}, std::vector<int>(19, 1));
        add("dynamic-code-length-code-over-subscribed", grey_4x2(zlib_wrap(w3.done(), kGreyRaw)), PNG_STB);
        // The same lengths written with the repeat codes: 4, then 16 (six
        // more), 4, 4, then 18 twice (247 zeros), 4 for end-of-block, and 1
        // for the one distance code.
        const std::vector<std::pair<int, int>> syms = {{4, 0},    {16, 3}, {4, 0}, {4, 0},
                                                       {18, 127}, {18, 98}, {4, 0}, {1, 0}};
        BitWriter w4;
        dynamic_block(w4, lit, {1}, literal_tokens(kGreyRaw), syms);
        add("dynamic-explicit-lengths", grey_4x2(zlib_wrap(w4.done(), kGreyRaw)), PNG_FAST);
        // No code for end-of-block: the block never ends.
        std::vector<int> no_end = lit;
        // A length of 0 removes the code for symbol 256, and its token is taken out as well, so
        // the data stops after the ten literals.
        no_end[256] = 0;
        std::vector<Token> t = literal_tokens(kGreyRaw);
        t.pop_back();
        BitWriter w5;
        dynamic_block(w5, no_end, {1}, t);
        add("dynamic-no-end-of-block", grey_4x2(zlib_wrap(w5.done(), kGreyRaw)), PNG_STB);
    }
    return cases;
}
