// A table-driven DEFLATE decoder with stb_image's acceptance rules.
//
// What stb's zlib decoder accepts, and how this decoder matches it:
// - Header (when asked for): at least three bytes, (CMF*256+FLG) % 31 == 0, no preset dictionary,
//   method 8. The window size (CINFO) is not checked; no Adler-32 is read or checked, and
//   anything after the final block is ignored.
// - Code lengths: an over-subscribed set is an error; an incomplete set (or an empty one) is
//   accepted, and only reading one of its unused bit patterns is an error. HLIT may say up to 288
//   and HDIST up to 32 symbols; a repeat code 16 first, or a repeat past the end of the lengths, is
//   an error.
// - Literal/length symbols 286 and 287 and distance symbols 30 and 31 are errors when read (their
//   code lengths still count in the code). A distance further back than the output start is an
//   error; a distance equal to the output size is not. A stored block needs NLEN == ~LEN and its
//   bytes in the input.
// - Input that runs out: stb feeds zero bits past the end and accepts some streams whose final
//   code words lie partly past it. This decoder treats the input as followed by zeros too, but
//   declines every stream that consumes any bit past the end. Such a stream either fails in stb
//   too or is a truncated one stb happens to accept; for every stream read within its bytes stb's
//   end-of-input checks cannot fire, so the verdicts agree.
#include "inflate.h"

#include <emmintrin.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Table entries (32 bits):
//   bits 0-7   bits to consume: the code word (at this table level) plus the extra bits; for a
//              subtable pointer, the primary table's index bits
//   bits 8-11  code word length at this table level; for a subtable pointer, its index bits
//   bit 12     literal
//   bit 13     exceptional: a subtable pointer, the end of block, or an invalid code
//   bit 14     subtable pointer
//   bit 15     end of block
//   bits 16-31 value: the literal, the length or distance base, the code length symbol, or the
//              subtable's first index
constexpr uint32_t kLiteral = 1u << 12;
constexpr uint32_t kExceptional = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kEndOfBlock = 1u << 15;
constexpr uint32_t kInvalid = kExceptional;

constexpr unsigned kLitlenBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodelenBits = 7;
// A primary table and, at most, one subtable of 2^(15 - bits) entries per symbol.
constexpr unsigned kLitlenEntries = (1u << kLitlenBits) + 288 * (1u << (15 - kLitlenBits));
constexpr unsigned kDistEntries = (1u << kDistBits) + 32 * (1u << (15 - kDistBits));

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Alphabet { litlen, dist, codelen };

uint32_t symbol_entry(Alphabet alphabet, unsigned sym, unsigned len) {
    switch (alphabet) {
    case Alphabet::litlen:
        if (sym < 256) return kLiteral | (sym << 16) | len;
        if (sym == 256) return kExceptional | kEndOfBlock | (len << 8) | len;
        if (sym < 286) return ((uint32_t)kLengthBase[sym - 257] << 16) | (len << 8) | (len + kLengthExtra[sym - 257]);
        return kInvalid;  // 286 and 287
    case Alphabet::dist:
        if (sym < 30) return ((uint32_t)kDistBase[sym] << 16) | (len << 8) | (len + kDistExtra[sym]);
        return kInvalid;  // 30 and 31
    case Alphabet::codelen:
        break;
    }
    return (sym << 16) | (len << 8) | len;
}

// The len low bits of code in reverse order (len 1-16).
unsigned reverse_bits(unsigned code, unsigned len) {
    code = ((code & 0xAAAA) >> 1) | ((code & 0x5555) << 1);
    code = ((code & 0xCCCC) >> 2) | ((code & 0x3333) << 2);
    code = ((code & 0xF0F0) >> 4) | ((code & 0x0F0F) << 4);
    code = ((code & 0xFF00) >> 8) | ((code & 0x00FF) << 8);
    return code >> (16 - len);
}

// Builds the decoding table of a canonical code from its code lengths (0-15). Returns false for
// an over-subscribed set; unused bit patterns of an incomplete set decode as invalid.
bool build_table(const uint8_t* lens, unsigned num, unsigned table_bits, Alphabet alphabet, uint32_t* table) {
    unsigned count[16] = {0};
    for (unsigned i = 0; i < num; i++) count[lens[i]]++;
    count[0] = 0;
    unsigned next_code[16];
    unsigned offset[16];
    unsigned code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len < 16; len++) {
        next_code[len] = code;
        offset[len] = k;
        code += count[len];
        if (count[len] != 0 && code > (1u << len)) return false;
        code <<= 1;
        k += count[len];
    }
    // Symbols in canonical order (by length, then symbol), with their code words.
    uint16_t sorted[288];
    uint16_t codes[288];
    for (unsigned sym = 0; sym < num; sym++) {
        const unsigned len = lens[sym];
        if (len == 0) continue;
        const unsigned at = offset[len]++;
        sorted[at] = (uint16_t)sym;
        codes[at] = (uint16_t)next_code[len]++;
    }
    // The codes that fit the primary index: the table for their first len bits, doubled as len
    // grows (a copy repeats each entry for the next bit's other value). Unused bit patterns of an
    // incomplete code keep the invalid entry they start with.
    const unsigned primary = 1u << table_bits;
    table[0] = kInvalid;
    table[1] = kInvalid;
    unsigned i = 0;
    for (unsigned len = 1, size = 2;; len++) {
        for (; i < k && lens[sorted[i]] == len; i++)
            table[reverse_bits(codes[i], len)] = symbol_entry(alphabet, sorted[i], len);
        if (len == table_bits) break;
        memcpy(table + size, table, size * sizeof(uint32_t));
        size *= 2;
    }
    unsigned next_sub = primary;
    while (i < k) {
        const unsigned sym = sorted[i];
        const unsigned len = lens[sym];
        // The codes longer than the primary index that share its first table_bits bits follow
        // one another in canonical order; their subtable is indexed by the longest one's rest.
        const unsigned prefix = codes[i] >> (len - table_bits);
        unsigned end = i + 1;
        while (end < k && (unsigned)(codes[end] >> (lens[sorted[end]] - table_bits)) == prefix) end++;
        const unsigned sub_bits = lens[sorted[end - 1]] - table_bits;
        const unsigned sub_size = 1u << sub_bits;
        table[reverse_bits(prefix, table_bits)] =
            kExceptional | kSubtable | (next_sub << 16) | (sub_bits << 8) | table_bits;
        uint32_t* sub = table + next_sub;
        for (unsigned j = 0; j < sub_size; j++) sub[j] = kInvalid;
        for (; i < end; i++) {
            const unsigned s = sorted[i];
            const unsigned rest = lens[s] - table_bits;
            const uint32_t e = symbol_entry(alphabet, s, rest);
            for (unsigned j = reverse_bits(codes[i] & ((1u << rest) - 1), rest); j < sub_size; j += 1u << rest)
                sub[j] = e;
        }
        next_sub += sub_size;
    }
    return true;
}

struct FixedTables {
    uint32_t litlen[1u << kLitlenBits];
    uint32_t dist[1u << kDistBits];
    FixedTables() {
        uint8_t lens[288];
        for (unsigned i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        build_table(lens, 288, kLitlenBits, Alphabet::litlen, litlen);
        for (unsigned i = 0; i < 32; i++) lens[i] = 5;
        build_table(lens, 32, kDistBits, Alphabet::dist, dist);
    }
};

const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void store64(uint8_t* p, uint64_t v) {
    memcpy(p, &v, 8);
}

inline uint64_t low_bits(uint64_t v, unsigned n) {
    return v & ((UINT64_C(1) << n) - 1);
}

struct Decoder {
    const uint8_t* in_begin;
    const uint8_t* in;
    const uint8_t* in_end;
    uint8_t* out_begin;
    uint8_t* out;
    uint8_t* out_end;
    uint64_t bitbuf;    // the next bits of the stream, least significant first
    unsigned bitsleft;  // how many of them are valid (the bits above may hold the next byte's)
    unsigned overread;  // zero bytes fed in past the end of the input

    uint32_t litlen[kLitlenEntries];
    uint32_t dist[kDistEntries];
    uint32_t codelen[1u << kCodelenBits];

    // At least 8 bytes of input left: tops the buffer up to 56-63 bits with one load.
    void refill_fast() {
        bitbuf |= load64(in) << bitsleft;
        in += (63 - bitsleft) >> 3;
        bitsleft |= 56;
    }

    // Tops the buffer up to 56 bits or more, with zero bytes past the end of the input. A stream
    // that needs more than a buffer's worth of them has consumed bits past the end: false.
    bool refill() {
        if (in_end - in >= 8) {
            refill_fast();
            return true;
        }
        while (bitsleft < 56) {
            uint64_t byte = 0;
            if (in < in_end) {
                byte = *in++;
            } else if (++overread > 8) {
                return false;
            }
            bitbuf |= byte << bitsleft;
            bitsleft += 8;
        }
        return true;
    }

    void consume(unsigned n) {
        bitbuf >>= n;
        bitsleft -= n;
    }

    unsigned take(unsigned n) {
        const unsigned v = (unsigned)low_bits(bitbuf, n);
        consume(n);
        return v;
    }

    bool stored_block();
    bool dynamic_tables();
    bool huffman_block(const uint32_t* lt, const uint32_t* dt);
};

bool Decoder::stored_block() {
    consume(bitsleft & 7);
    // The position of the next whole byte, counting the zero bytes fed in past the end.
    const size_t in_len = (size_t)(in_end - in_begin);
    const size_t virtual_pos = (size_t)(in - in_begin) + overread;
    if (virtual_pos < bitsleft / 8) return false;  // cannot happen: the buffer holds read bytes only
    size_t pos = virtual_pos - bitsleft / 8;
    if (pos > in_len || in_len - pos < 4) return false;
    const unsigned len = in_begin[pos] | (unsigned)in_begin[pos + 1] << 8;
    const unsigned nlen = in_begin[pos + 2] | (unsigned)in_begin[pos + 3] << 8;
    if (nlen != (len ^ 0xFFFF)) return false;
    pos += 4;
    if (len > in_len - pos || len > (size_t)(out_end - out)) return false;
    if (len != 0) memcpy(out, in_begin + pos, len);
    out += len;
    in = in_begin + pos + len;
    bitbuf = 0;
    bitsleft = 0;
    overread = 0;
    return true;
}

bool Decoder::dynamic_tables() {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    if (!refill()) return false;
    const unsigned hlit = take(5) + 257;
    const unsigned hdist = take(5) + 1;
    const unsigned hclen = take(4) + 4;
    uint8_t codelen_lens[19] = {0};
    for (unsigned i = 0; i < hclen; i++) {
        if (!refill()) return false;
        codelen_lens[kOrder[i]] = (uint8_t)take(3);
    }
    if (!build_table(codelen_lens, 19, kCodelenBits, Alphabet::codelen, codelen)) return false;

    uint8_t lens[288 + 32];
    const unsigned total = hlit + hdist;
    unsigned n = 0;
    while (n < total) {
        if (!refill()) return false;
        const uint32_t e = codelen[low_bits(bitbuf, kCodelenBits)];
        if (e & kExceptional) return false;
        consume(e & 0xFF);
        const unsigned sym = e >> 16;
        if (sym < 16) {
            lens[n++] = (uint8_t)sym;
            continue;
        }
        unsigned repeat;
        uint8_t fill = 0;
        if (sym == 16) {
            if (n == 0) return false;
            repeat = 3 + take(2);
            fill = lens[n - 1];
        } else if (sym == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (repeat > total - n) return false;
        memset(lens + n, fill, repeat);
        n += repeat;
    }
    return build_table(lens, hlit, kLitlenBits, Alphabet::litlen, litlen) &&
           build_table(lens + hlit, hdist, kDistBits, Alphabet::dist, dist);
}

// Copies a match of len bytes from dist bytes back, as a byte-at-a-time copy would (overlapping
// sources repeat), in 8- or 16-byte steps. Writes up to 16 bytes past the match's end.
inline void copy_match(uint8_t* dst, size_t dist, size_t len) {
    const uint8_t* src = dst - dist;
    uint8_t* const end = dst + len;
    if (dist >= 16) {
        do {
            _mm_storeu_si128((__m128i*)dst, _mm_loadu_si128((const __m128i*)src));
            src += 16;
            dst += 16;
        } while (dst < end);
    } else if (dist >= 8) {
        do {
            store64(dst, load64(src));
            src += 8;
            dst += 8;
        } while (dst < end);
    } else if (dist == 1) {
        const __m128i v = _mm_set1_epi8((char)*src);
        do {
            _mm_storeu_si128((__m128i*)dst, v);
            dst += 16;
        } while (dst < end);
    } else {
        // The first 8 bytes of the repeating pattern, from the period's bytes (the load's bytes
        // past them are masked off); every whole number of periods later the same 8 bytes follow.
        static const uint8_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
        uint64_t pattern = load64(src) & ((UINT64_C(1) << (8 * dist)) - 1);
        for (unsigned shift = 8 * (unsigned)dist; shift < 64; shift *= 2) pattern |= pattern << shift;
        const size_t step = kStep[dist];
        do {
            store64(dst, pattern);
            dst += step;
        } while (dst < end);
    }
}

bool Decoder::huffman_block(const uint32_t* lt, const uint32_t* dt) {
    constexpr uint64_t kLitlenMask = (1u << kLitlenBits) - 1;
    constexpr uint64_t kDistMask = (1u << kDistBits) - 1;
    // The fast loop works on local copies of the reader's state: the byte stores to the output
    // could otherwise alias the fields and force them through memory on every symbol.
    {
        const uint8_t* in_p = in;
        uint8_t* out_p = out;
        uint8_t* const out_first = out_begin;
        uint64_t bb = bitbuf;
        unsigned bl = bitsleft;
        bool ok = true;
        bool done = false;
#define OVIMAR_REFILL()                               \
    do {                                              \
        bb |= load64(in_p) << bl;                     \
        in_p += (63 - bl) >> 3;                       \
        bl |= 56;                                     \
    } while (0)
#define OVIMAR_CONSUME(n)  \
    do {                   \
        const unsigned n_ = (n); \
        bb >>= n_;         \
        bl -= n_;          \
    } while (0)
        // Each round refills at most twice (reading up to 15 bytes) and writes at most three
        // literals or a match of up to 258 bytes plus 16 bytes of overrun.
        // The next literal/length entry is looked up as soon as its bits are there, ahead of
        // the stores and copies that do not depend on it; at the top of a round the buffer holds
        // at least 56 bits and e is the entry for them.
        if (in_end - in >= 16 && out_end - out >= 300) {
            const uint8_t* const in_last = in_end - 16;
            uint8_t* const out_last = out_end - 300;
            OVIMAR_REFILL();
            uint32_t e = lt[bb & kLitlenMask];
            while (in_p <= in_last && out_p <= out_last) {
                uint64_t saved = bb;
                OVIMAR_CONSUME(e & 0xFF);
                if (e & kLiteral) {
                    // Each entry takes at most 15 bits: three fit, and 11 bits are left for the
                    // next lookup.
                    uint32_t lit = e;
                    e = lt[bb & kLitlenMask];
                    *out_p++ = (uint8_t)(lit >> 16);
                    if (e & kLiteral) {
                        OVIMAR_CONSUME(e & 0xFF);
                        lit = e;
                        e = lt[bb & kLitlenMask];
                        *out_p++ = (uint8_t)(lit >> 16);
                        if (e & kLiteral) {
                            OVIMAR_CONSUME(e & 0xFF);
                            lit = e;
                            e = lt[bb & kLitlenMask];
                            *out_p++ = (uint8_t)(lit >> 16);
                        }
                    }
                    OVIMAR_REFILL();
                    continue;
                }
                if (e & kExceptional) {
                    if (e & kSubtable) {
                        e = lt[(e >> 16) + low_bits(bb, (e >> 8) & 15)];
                        saved = bb;
                        OVIMAR_CONSUME(e & 0xFF);
                        if (e & kLiteral) {
                            *out_p++ = (uint8_t)(e >> 16);
                            e = lt[bb & kLitlenMask];
                            OVIMAR_REFILL();
                            continue;
                        }
                    }
                    if (e & kExceptional) {
                        if (e & kEndOfBlock) {
                            done = true;
                        } else {
                            ok = false;
                        }
                        break;
                    }
                }
                const size_t len = (e >> 16) + (size_t)(low_bits(saved, e & 0xFF) >> ((e >> 8) & 15));
                // Up to 20 bits are gone; the distance needs up to 28, and the next lookup 11.
                if (bl < 39) OVIMAR_REFILL();
                uint32_t d = dt[bb & kDistMask];
                if (d & kExceptional) {
                    if (!(d & kSubtable)) {
                        ok = false;
                        break;
                    }
                    OVIMAR_CONSUME(d & 0xFF);
                    d = dt[(d >> 16) + low_bits(bb, (d >> 8) & 15)];
                    if (d & kExceptional) {
                        ok = false;
                        break;
                    }
                }
                saved = bb;
                OVIMAR_CONSUME(d & 0xFF);
                const size_t dist = (d >> 16) + (size_t)(low_bits(saved, d & 0xFF) >> ((d >> 8) & 15));
                e = lt[bb & kLitlenMask];
                if (dist > (size_t)(out_p - out_first)) {
                    ok = false;
                    break;
                }
                copy_match(out_p, dist, len);
                out_p += len;
                OVIMAR_REFILL();
            }
        }
#undef OVIMAR_REFILL
#undef OVIMAR_CONSUME
        in = in_p;
        out = out_p;
        bitbuf = bb;
        bitsleft = bl;
        if (!ok) return false;
        if (done) return true;
    }
    // Near either end: one symbol at a time, every write checked.
    for (;;) {
        if (!refill()) return false;
        uint32_t e = lt[bitbuf & kLitlenMask];
        if ((e & kSubtable) != 0) {
            consume(e & 0xFF);
            e = lt[(e >> 16) + low_bits(bitbuf, (e >> 8) & 15)];
        }
        if (e & kLiteral) {
            if (out == out_end) return false;
            consume(e & 0xFF);
            *out++ = (uint8_t)(e >> 16);
            continue;
        }
        if (e & kExceptional) {
            if (!(e & kEndOfBlock)) return false;
            consume(e & 0xFF);
            return true;
        }
        uint64_t saved = bitbuf;
        consume(e & 0xFF);
        const size_t len = (e >> 16) + (size_t)(low_bits(saved, e & 0xFF) >> ((e >> 8) & 15));
        uint32_t d = dt[bitbuf & kDistMask];
        if (d & kSubtable) {
            consume(d & 0xFF);
            d = dt[(d >> 16) + low_bits(bitbuf, (d >> 8) & 15)];
        }
        if (d & kExceptional) return false;
        saved = bitbuf;
        consume(d & 0xFF);
        const size_t dist = (d >> 16) + (size_t)(low_bits(saved, d & 0xFF) >> ((d >> 8) & 15));
        if (dist > (size_t)(out - out_begin)) return false;
        if (len > (size_t)(out_end - out)) return false;
        if ((size_t)(out_end - out) >= len + 16) {
            copy_match(out, dist, len);
            out += len;
        } else {
            const uint8_t* src = out - dist;
            for (size_t i = 0; i < len; i++) out[i] = src[i];
            out += len;
        }
    }
}

}  // namespace

bool inflate_zlib(const unsigned char* in, size_t in_len, int parse_header,
                  unsigned char* out, size_t out_cap, size_t* out_len) {
    // stb counts input and output in ints.
    if (in_len > (size_t)INT_MAX) return false;
    if (out_cap > (size_t)INT_MAX) out_cap = (size_t)INT_MAX;
    size_t start = 0;
    if (parse_header) {
        if (in_len < 3) return false;
        const unsigned cmf = in[0];
        const unsigned flg = in[1];
        if ((cmf * 256 + flg) % 31 != 0) return false;
        if (flg & 32) return false;
        if ((cmf & 15) != 8) return false;
        start = 2;
    }
    Decoder* d = (Decoder*)malloc(sizeof(Decoder));
    if (d == nullptr) return false;
    d->in_begin = in + start;
    d->in = d->in_begin;
    d->in_end = in + in_len;
    d->out_begin = out;
    d->out = out;
    d->out_end = out + out_cap;
    d->bitbuf = 0;
    d->bitsleft = 0;
    d->overread = 0;
    bool ok = true;
    bool final = false;
    while (ok && !final) {
        if (!d->refill()) {
            ok = false;
            break;
        }
        final = d->take(1) != 0;
        const unsigned type = d->take(2);
        if (type == 0) {
            ok = d->stored_block();
        } else if (type == 1) {
            const FixedTables& fixed = fixed_tables();
            ok = d->huffman_block(fixed.litlen, fixed.dist);
        } else if (type == 2) {
            ok = d->dynamic_tables() && d->huffman_block(d->litlen, d->dist);
        } else {
            ok = false;
        }
    }
    // Every bit read must have come from the input, not from the zeros past its end.
    if (ok && d->overread * 8 > d->bitsleft) ok = false;
    if (ok) *out_len = (size_t)(d->out - out);
    free(d);
    return ok;
}
