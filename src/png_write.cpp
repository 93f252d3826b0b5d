// The difference image's PNG writer: stb_image_write's PNG encoder (1.16,
// level 8, per-row filter choice) rebuilt to give the same bytes faster.
//
// What stb does, and what this unit keeps exactly:
//  - Each row is filtered with the five PNG filters (none, sub, up, average,
//    Paeth; the row above the first and the pixel left of the first count as
//    zero) and the filter whose bytes, read as signed, have the smallest sum
//    of absolute values is kept; ties go to the lowest filter number.
//  - The filtered rows, each behind its filter byte, are compressed as one
//    fixed-Huffman deflate block behind the zlib header 78 5E. The match
//    finder hashes each 3-byte prefix into 16384 buckets. A bucket keeps up
//    to 16 positions, oldest first, and keeps only its 8 newest when a 17th
//    arrives. Only the positions where a literal or a match starts are
//    inserted. The longest match of at least 3 bytes (at most 258) within
//    32767 bytes back wins; among equally long ones the newest. One step of
//    lazy matching: when some match at the next byte (inserted bucket
//    included, window one byte shorter) is strictly longer, the current
//    byte goes out as a literal.
//  - When the compressed stream is longer than the stored form would be,
//    the data goes out as stored blocks of 32767 bytes instead.
//  - Adler-32 of the filtered data, then one IDAT chunk, IHDR before, IEND
//    after, CRC-32 on each.
//
// Where stb's int arithmetic would overflow (canvases near 2 GiB of filtered
// data and beyond) this writer counts in 64 bits and splits the IDAT stream
// into chunks of at most 2^31 - 1 bytes, so it still writes a valid PNG.
//
// The speed comes from doing the same work with less of it: the five
// filters' sums in one SSE2 pass per row, then only the chosen filter
// written; rows filtered as the compressor reaches them, into a small
// window buffer (no filtered copy of the whole image, Adler-32 taken on the
// still cached row); buckets scanned newest first, so the scan stops at the
// first position outside the window or at the longest possible match; a
// 4-byte test that rejects most candidates before their length is measured;
// lengths compared 64 bytes at once; Huffman codes tabulated already
// reversed; a bit writer without branches into one output buffer sized up
// front; and an early switch to stored blocks once the compressed stream
// has grown past their size.
#include "png_write.h"

#include "large_alloc.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

const png_write_limits kPngWriteLimits = {0x7FFFFFFFu, 1u << 31};

namespace {

const size_t kBpp = 4;  // bytes per pixel: RGBA, 8 bits each

// Slack after the buffered stream: the match finder reads up to 64 bytes
// past its end (and clamps what it finds to the real length).
const size_t kDataSlack = 80;

inline uint32_t load32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void store32_be(unsigned char *p, uint64_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// ---- Adler-32 ------------------------------------------------------------

struct adler_state {
    uint32_t s1, s2;
};

// 5552 bytes is the most that can be summed before the 32-bit s2 might
// overflow; a multiple of 16 below it keeps the vector loop whole.
const size_t kAdlerBlock = 5552 / 16 * 16;

void adler_update(adler_state *st, const unsigned char *p, size_t n) {
    uint32_t s1 = st->s1, s2 = st->s2;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i w_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    while (n >= 16) {
        const size_t blocks = (n < kAdlerBlock ? n : kAdlerBlock) / 16;
        __m128i sum = zero;       // bytes so far (two 64-bit lanes)
        __m128i prefix = zero;    // sum, before each block, of the bytes of earlier blocks
        __m128i weighted = zero;  // bytes times (16 - index in block)
        for (size_t b = 0; b < blocks; b++, p += 16) {
            const __m128i v = _mm_loadu_si128((const __m128i *)p);
            prefix = _mm_add_epi32(prefix, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi));
        }
        uint32_t lanes[4];
        _mm_storeu_si128((__m128i *)lanes, sum);
        const uint64_t bytes = (uint64_t)lanes[0] + lanes[2];
        _mm_storeu_si128((__m128i *)lanes, prefix);
        const uint64_t prefixes = (uint64_t)lanes[0] + lanes[2];
        _mm_storeu_si128((__m128i *)lanes, weighted);
        const uint64_t weights = (uint64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3];
        const uint64_t s2_wide = s2 + 16 * (uint64_t)blocks * s1 + 16 * prefixes + weights;
        s1 = (uint32_t)((s1 + bytes) % 65521);
        s2 = (uint32_t)(s2_wide % 65521);
        n -= blocks * 16;
    }
    for (size_t i = 0; i < n; i++) {
        s1 += p[i];
        s2 += s1;
    }
    st->s1 = s1 % 65521;
    st->s2 = s2 % 65521;
}

// ---- filtering -----------------------------------------------------------

// |(signed char)v| per byte: min(v, -v) as unsigned bytes (128 stays 128).
inline __m128i abs_signed_bytes(__m128i v) {
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

inline __m128i abs_diff_bytes(__m128i x, __m128i y) {
    return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
}

// x <= y per unsigned byte, as a mask.
inline __m128i at_most_bytes(__m128i x, __m128i y) {
    return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x);
}

// The Paeth predictor of 16 bytes: a (left), b (up), c (upper left); a when
// pa <= pb and pa <= pc, else b when pb <= pc, else c, with pa = |b - c|,
// pb = |a - c| and pc = |a + b - 2c|. pc is |pa + pb| when b - c and a - c
// have the same sign, else |pa - pb|; saturating it at 255 changes no
// comparison, since pa and pb are at most 255. So all stays in bytes.
inline __m128i paeth_bytes(__m128i a, __m128i b, __m128i c) {
    const __m128i pa = abs_diff_bytes(b, c), pb = abs_diff_bytes(a, c);
    const __m128i b_below = _mm_cmpeq_epi8(_mm_min_epu8(b, c), b);  // b <= c
    const __m128i a_below = _mm_cmpeq_epi8(_mm_min_epu8(a, c), a);  // a <= c
    // Where b == c or a == c one term is 0 and either form gives the other.
    const __m128i opposite = _mm_xor_si128(b_below, a_below);
    const __m128i pc = _mm_or_si128(_mm_and_si128(opposite, abs_diff_bytes(pa, pb)),
                                    _mm_andnot_si128(opposite, _mm_adds_epu8(pa, pb)));
    const __m128i take_a = _mm_and_si128(at_most_bytes(pa, pb), at_most_bytes(pa, pc));
    const __m128i take_b = at_most_bytes(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
    return _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
}

inline unsigned char paeth_scalar(int a, int b, int c) {
    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return (unsigned char)a;
    if (pb <= pc) return (unsigned char)b;
    return (unsigned char)c;
}

inline unsigned abs_signed_byte(unsigned char v) {
    return v < 128 ? v : 256u - v;
}

// The row's bytes under filter f (0 none, 1 sub, 2 up, 3 average, 4 Paeth)
// for 16 bytes at i: x the bytes, a left, b up, c upper left.
struct filter_inputs {
    __m128i x, a, b, c;
};

inline filter_inputs inputs_at(const unsigned char *row, const unsigned char *up, size_t i) {
    filter_inputs in;
    in.x = _mm_loadu_si128((const __m128i *)(row + i));
    in.b = _mm_loadu_si128((const __m128i *)(up + i));
    if (i == 0) {
        in.a = _mm_slli_si128(in.x, kBpp);
        in.c = _mm_slli_si128(in.b, kBpp);
    } else {
        in.a = _mm_loadu_si128((const __m128i *)(row + i - kBpp));
        in.c = _mm_loadu_si128((const __m128i *)(up + i - kBpp));
    }
    return in;
}

inline __m128i average_bytes(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline unsigned char filtered_scalar(unsigned f, const unsigned char *row, const unsigned char *up, size_t i) {
    const int x = row[i], b = up[i];
    const int a = i >= kBpp ? row[i - kBpp] : 0, c = i >= kBpp ? up[i - kBpp] : 0;
    switch (f) {
    case 1: return (unsigned char)(x - a);
    case 2: return (unsigned char)(x - b);
    case 3: return (unsigned char)(x - ((a + b) >> 1));
    case 4: return (unsigned char)(x - paeth_scalar(a, b, c));
    }
    return (unsigned char)x;
}

// Filters one row (up is the row above, all zero for the first row) into
// dst, behind its filter byte: the filter stb keeps, the one with the
// smallest sum of absolute filtered bytes, the lowest number among equal
// sums. A first pass sums all five filters; the second writes the chosen
// one. The sums are 64-bit: stb's int sum overflows past 4 Mi pixels a row.
void filter_row(const unsigned char *row, const unsigned char *up, size_t n, unsigned char *dst) {
    const __m128i zero = _mm_setzero_si128();
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero, s4 = zero;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const filter_inputs in = inputs_at(row, up, i);
        s0 = _mm_add_epi64(s0, _mm_sad_epu8(abs_signed_bytes(in.x), zero));
        s1 = _mm_add_epi64(s1, _mm_sad_epu8(abs_signed_bytes(_mm_sub_epi8(in.x, in.a)), zero));
        s2 = _mm_add_epi64(s2, _mm_sad_epu8(abs_signed_bytes(_mm_sub_epi8(in.x, in.b)), zero));
        s3 = _mm_add_epi64(s3, _mm_sad_epu8(abs_signed_bytes(_mm_sub_epi8(in.x, average_bytes(in.a, in.b))), zero));
        s4 = _mm_add_epi64(s4, _mm_sad_epu8(abs_signed_bytes(_mm_sub_epi8(in.x, paeth_bytes(in.a, in.b, in.c))), zero));
    }
    uint64_t sums[5];
    const __m128i vs[5] = {s0, s1, s2, s3, s4};
    for (int f = 0; f < 5; f++) {
        uint64_t lanes[2];
        _mm_storeu_si128((__m128i *)lanes, vs[f]);
        sums[f] = lanes[0] + lanes[1];
    }
    for (size_t k = i; k < n; k++) {
        for (unsigned f = 0; f < 5; f++) sums[f] += abs_signed_byte(filtered_scalar(f, row, up, k));
    }
    unsigned best = 0;
    for (unsigned f = 1; f < 5; f++) {
        if (sums[f] < sums[best]) best = f;
    }

    *dst++ = (unsigned char)best;
    size_t j = 0;
    switch (best) {
    case 0:
        memcpy(dst, row, n);
        j = n;
        break;
    case 1:
        for (; j + 16 <= n; j += 16) {
            const filter_inputs in = inputs_at(row, up, j);
            _mm_storeu_si128((__m128i *)(dst + j), _mm_sub_epi8(in.x, in.a));
        }
        break;
    case 2:
        for (; j + 16 <= n; j += 16) {
            const filter_inputs in = inputs_at(row, up, j);
            _mm_storeu_si128((__m128i *)(dst + j), _mm_sub_epi8(in.x, in.b));
        }
        break;
    case 3:
        for (; j + 16 <= n; j += 16) {
            const filter_inputs in = inputs_at(row, up, j);
            _mm_storeu_si128((__m128i *)(dst + j), _mm_sub_epi8(in.x, average_bytes(in.a, in.b)));
        }
        break;
    default:
        for (; j + 16 <= n; j += 16) {
            const filter_inputs in = inputs_at(row, up, j);
            _mm_storeu_si128((__m128i *)(dst + j), _mm_sub_epi8(in.x, paeth_bytes(in.a, in.b, in.c)));
        }
        break;
    }
    for (; j < n; j++) dst[j] = filtered_scalar(best, row, up, j);
}

// ---- deflate ---------------------------------------------------------------

const unsigned kHashSize = 16384;
const unsigned kBucketSize = 16;  // 2 x level 8
const unsigned kBucketKeep = 8;
const unsigned kMaxMatch = 258;

// The match finder's buckets: up to 16 positions each, oldest first, a
// bucket a cache line.
struct match_table {
    alignas(64) uint32_t pos[kHashSize][kBucketSize];
    uint8_t count[kHashSize];
};

inline unsigned zhash(const unsigned char *p) {
    uint32_t hash = load32(p) & 0xFFFFFFu;
    hash ^= hash << 3;
    hash += hash >> 5;
    hash ^= hash << 4;
    hash += hash >> 17;
    // stb's hash goes on with hash ^= hash << 25 before this step. That only
    // changes bits 25 and up, and the 14 bits kept depend on bits 0 to 19:
    // leaving it out gives the same bucket one step sooner.
    hash += hash >> 6;
    return hash & (kHashSize - 1);
}

// Bit k set where a[k] == b[k], for k below 16.
inline uint64_t equal_bytes16(const unsigned char *a, const unsigned char *b) {
    return (uint64_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)a), _mm_loadu_si128((const __m128i *)b)));
}

// Length of the common prefix of a and b, at most limit (a before b). The
// first 64 bytes are compared at once, without a branch per 16: most
// matches end there, at a place no branch predictor could learn.
inline unsigned match_length(const unsigned char *a, const unsigned char *b, unsigned limit) {
    const uint64_t equal = equal_bytes16(a, b) | equal_bytes16(a + 16, b + 16) << 16 |
                           equal_bytes16(a + 32, b + 32) << 32 | equal_bytes16(a + 48, b + 48) << 48;
    if (~equal != 0) {
        const unsigned len = (unsigned)__builtin_ctzll(~equal);
        return len < limit ? len : limit;
    }
    for (unsigned len = 64; len < limit; len += 16) {
        const unsigned differ = (unsigned)equal_bytes16(a + len, b + len) ^ 0xFFFFu;
        if (differ != 0) {
            len += (unsigned)__builtin_ctz(differ);
            return len < limit ? len : limit;
        }
    }
    return limit;
}

struct huff_code {
    uint32_t bits = 0;  // already in the order they are written (LSB first)
    uint32_t count = 0;
};

constexpr uint32_t reverse_bits(uint32_t code, uint32_t n) {
    uint32_t r = 0;
    for (uint32_t k = 0; k < n; k++) r |= ((code >> k) & 1u) << (n - 1 - k);
    return r;
}

// The fixed Huffman code of a literal/length symbol.
constexpr huff_code fixed_code(unsigned sym) {
    if (sym <= 143) return {reverse_bits(0x30 + sym, 8), 8};
    if (sym <= 255) return {reverse_bits(0x190 + sym - 144, 9), 9};
    if (sym <= 279) return {reverse_bits(sym - 256, 7), 7};
    return {reverse_bits(0xC0 + sym - 280, 8), 8};
}

struct code_tables {
    huff_code literal[256];
    huff_code length[kMaxMatch + 1];  // symbol and extra bits for lengths 3..258
    uint32_t distance5[30];           // the 5-bit distance codes, reversed
    constexpr code_tables() : literal(), length(), distance5() {
        const unsigned base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        const unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (unsigned v = 0; v < 256; v++) literal[v] = fixed_code(v);
        for (unsigned len = 3; len <= kMaxMatch; len++) {
            unsigned j = 0;
            while (j < 28 && len >= base[j + 1]) j++;
            const huff_code sym = fixed_code(257 + j);
            length[len] = {sym.bits | (len - base[j]) << sym.count, sym.count + extra[j]};
        }
        for (unsigned j = 0; j < 30; j++) distance5[j] = reverse_bits(j, 5);
    }
};
constexpr code_tables kCodes;

// Distance 1..32767 as its code and extra bits.
inline huff_code distance_code(unsigned d) {
    const unsigned dd = d - 1;
    if (dd < 4) return {kCodes.distance5[dd], 5};
    const unsigned top = 31u - (unsigned)__builtin_clz(dd);
    const unsigned extra_bits = top - 1;
    const unsigned code = 2 * top + ((dd >> extra_bits) & 1u);
    return {kCodes.distance5[code] | (dd & ((1u << extra_bits) - 1)) << 5, 5 + extra_bits};
}

struct bit_writer {
    unsigned char *out;
    uint64_t buffer;
    unsigned count;  // bits in buffer, below 8 between calls
};

// Adds n <= 31 bits and writes out the whole bytes, without a branch: all 8
// bytes of the buffer are stored (the output has room for them), and out
// moves on by the whole bytes among them.
inline void put_bits(bit_writer *w, uint64_t bits, unsigned n) {
    w->buffer |= bits << w->count;
    w->count += n;
    memcpy(w->out, &w->buffer, 8);  // little-endian, like the stream
    w->out += w->count >> 3;
    w->buffer >>= w->count & ~7u;
    w->count &= 7;
}

// The input positions between checks of the output's length against the
// stored form (and of the renumbering), and what one span can write at most:
// 9 bits per byte (a match of 3 or more bytes costs at most 31 bits), plus
// the match that may run past the span's end.
const size_t kSpan = 1 << 16;
const size_t kSpanOutput = (kSpan + kMaxMatch) * 9 / 8 + 16;

// The stored form's length: the zlib header, then 5 bytes per block of at
// most 32767 bytes, then the data. stb compares the header and the deflate
// stream (before the Adler-32) with it.
inline uint64_t stored_length(uint64_t n) {
    return n + 2 + (n + 32766) / 32767 * 5;
}

// Renumbers the bucket positions to start at base + shift: positions too old
// to be in any window become 0, which stays too old (positions at least 64
// KiB back are dropped, the window is 32 KiB). The buckets keep their counts,
// so their trimming goes on exactly as before.
void renumber(match_table *t, uint32_t shift) {
    for (unsigned h = 0; h < kHashSize; h++) {
        uint32_t *b = t->pos[h];
        for (unsigned k = 0; k < t->count[h]; k++) b[k] = b[k] >= shift ? b[k] - shift : 0;
    }
}

// Where the compressor's bytes come from: the rows of a packed RGBA image,
// each filtered when the compressor gets to it (so the filtered image never
// exists whole, and the rows are compressed while they are still cached),
// or, for the tests, plain bytes. Adler-32 is taken on the way.
struct byte_source {
    const unsigned char *rgba;  // image rows, or NULL for plain bytes
    uint64_t row_bytes, rows, next_row;
    const unsigned char *zero_row;
    const unsigned char *bytes;
    uint64_t taken;
    adler_state adler;
};

void restart(byte_source *src) {
    src->next_row = 0;
    src->taken = 0;
    src->adler = {1, 0};
}

// Appends at least want bytes at dst (whole rows: up to a row more; fewer at
// the end of the source). Returns how many.
uint64_t take_bytes(byte_source *src, unsigned char *dst, uint64_t want, uint64_t n) {
    uint64_t got = 0;
    if (src->rgba == nullptr) {
        got = n - src->taken < want ? n - src->taken : want;
        if (got > 0) memcpy(dst, src->bytes + src->taken, got);
        src->taken += got;
    } else {
        while (got < want && src->next_row < src->rows) {
            const unsigned char *row = src->rgba + src->next_row * src->row_bytes;
            const unsigned char *up = src->next_row > 0 ? row - src->row_bytes : src->zero_row;
            filter_row(row, up, src->row_bytes, dst + got);
            got += src->row_bytes + 1;
            src->next_row++;
        }
    }
    adler_update(&src->adler, dst, got);
    return got;
}

// The compressor's view of the stream: the bytes from stream position start
// to end, with the window behind the current position and the look-ahead
// before it.
struct window_buffer {
    unsigned char *bytes;
    uint64_t capacity;  // kDataSlack more are allocated
    uint64_t start, end;
};

// What the window buffer must hold for a source whose pieces are at most
// piece bytes: the 32 KiB window, a span with its last match, a piece.
inline uint64_t window_capacity(uint64_t piece) {
    return 32768 + kSpan + kMaxMatch + 64 + piece;
}

// Makes the stream available up to position need (or its end), dropping
// what lies before keep when room runs out.
void refill(window_buffer *wb, byte_source *src, uint64_t keep, uint64_t need, uint64_t n, uint64_t piece) {
    if (wb->end >= need || wb->end >= n) return;
    if (wb->end + piece > wb->start + wb->capacity - (need - wb->end)) {
        memmove(wb->bytes, wb->bytes + (keep - wb->start), wb->end - keep);
        wb->start = keep;
    }
    while (wb->end < need && wb->end < n) wb->end += take_bytes(src, wb->bytes + (wb->end - wb->start), need - wb->end, n);
    // The match finder reads past the end (and discards what it sees there).
    memset(wb->bytes + (wb->end - wb->start), 0, kDataSlack);
}

// Writes the whole stream again as stored blocks after the zlib header;
// returns the end. The source restarts, so the Adler-32 is taken anew.
unsigned char *store_blocks(byte_source *src, uint64_t n, unsigned char *o, window_buffer *wb) {
    restart(src);
    uint64_t j = 0, block_left = 0;
    while (j < n) {
        const uint64_t got = take_bytes(src, wb->bytes, 32767, n);
        for (uint64_t k = 0; k < got;) {
            if (block_left == 0) {
                const uint64_t left = n - j;
                const unsigned len = left > 32767 ? 32767 : (unsigned)left;
                o[0] = left == len;  // final block?
                o[1] = (unsigned char)len;
                o[2] = (unsigned char)(len >> 8);
                o[3] = (unsigned char)~len;
                o[4] = (unsigned char)(~len >> 8);
                o += 5;
                block_left = len;
            }
            const uint64_t part = got - k < block_left ? got - k : block_left;
            memcpy(o, wb->bytes + k, part);
            o += part;
            k += part;
            j += part;
            block_left -= part;
        }
    }
    return o;
}

// Compresses the source's n bytes into out: the zlib header, one
// fixed-Huffman block (or stored blocks when those are shorter), the
// Adler-32. Returns the stream's length. out must hold stored_length(n) +
// kSpanOutput + 4 bytes; wb holds window_capacity(piece) bytes.
uint64_t zlib_compress(byte_source *src, uint64_t n, uint64_t piece, unsigned char *out, window_buffer *wb,
                       match_table *table, uint64_t renumber_interval) {
    out[0] = 0x78;  // deflate, 32 KiB window
    out[1] = 0x5E;  // level flag 1
    bit_writer w = {out + 2, 0, 0};
    put_bits(&w, 1, 1);  // final block
    put_bits(&w, 1, 2);  // fixed Huffman codes
    memset(table->count, 0, sizeof table->count);
    wb->start = wb->end = 0;

    const uint64_t stored = stored_length(n);
    const uint64_t loop_end = n > 3 ? n - 3 : 0;
    uint64_t i = 0;
    uint64_t base = 0;  // positions in the table count from here
    bool store = false;
    while (i < loop_end) {
        if (i - base >= renumber_interval) {
            const uint64_t shift = i - base - 65536;
            renumber(table, (uint32_t)shift);
            base += shift;
        }
        const uint64_t span_end = loop_end - i > kSpan ? i + kSpan : loop_end;
        refill(wb, src, i > 32768 ? i - 32768 : 0, span_end + kMaxMatch + 8, n, piece);
        const unsigned char *const first = wb->bytes;  // holds stream position wb->start
        const uint64_t first_pos = wb->start;
        while (i < span_end) {
            const unsigned char *cur = first + (i - first_pos);
            const uint32_t r = (uint32_t)(i - base);
            const unsigned limit = n - i < kMaxMatch ? (unsigned)(n - i) : kMaxMatch;
            const unsigned h = zhash(cur);
            const unsigned h2 = zhash(cur + 1);
            __builtin_prefetch(table->pos[h2]);
            uint32_t *bucket = table->pos[h];
            unsigned k = table->count[h];

            // The newest position that matches 3 bytes, then only longer
            // ones; a candidate lies dist bytes back.
            unsigned best = 0, best_dist = 0;
            const uint32_t head = load32(cur) & 0xFFFFFFu;
            while (k > 0) {
                const uint32_t dist = r - bucket[--k];
                if (dist >= 32768) {
                    k = 0;
                    break;
                }
                if ((load32(cur - dist) & 0xFFFFFFu) == head) {
                    best = match_length(cur - dist, cur, limit);
                    best_dist = dist;
                    break;
                }
            }
            while (best < limit && k > 0) {
                const uint32_t dist = r - bucket[--k];
                if (dist >= 32768) break;
                if (load32(cur - dist + best - 3) != load32(cur + best - 3)) continue;
                const unsigned d = match_length(cur - dist, cur, limit);
                if (d > best) {
                    best = d;
                    best_dist = dist;
                }
            }

            unsigned count = table->count[h];
            if (count == kBucketSize) {
                memcpy(bucket, bucket + kBucketKeep, kBucketKeep * sizeof bucket[0]);
                count = kBucketKeep;
            }
            bucket[count] = r;
            table->count[h] = (uint8_t)(count + 1);

            if (best != 0) {
                // Lazy matching: a strictly longer match at the next byte
                // turns this one into a literal.
                const unsigned next_limit = n - i - 1 < kMaxMatch ? (unsigned)(n - i - 1) : kMaxMatch;
                if (best < next_limit) {
                    const uint32_t *b2 = table->pos[h2];
                    const uint32_t want = load32(cur + 1 + best - 3);
                    for (unsigned k2 = table->count[h2]; k2 > 0;) {
                        const uint32_t dist = r - b2[--k2];  // from cur; from cur + 1 it is one more
                        if (dist >= 32767) break;
                        if (load32(cur - dist + best - 3) != want) continue;
                        if (match_length(cur - dist, cur + 1, next_limit) > best) {
                            best = 0;
                            break;
                        }
                    }
                }
            }
            if (best != 0) {
                const huff_code len = kCodes.length[best];
                const huff_code dist = distance_code(best_dist);
                put_bits(&w, len.bits | (uint64_t)dist.bits << len.count, len.count + dist.count);
                i += best;
            } else {
                const huff_code lit = kCodes.literal[*cur];
                put_bits(&w, lit.bits, lit.count);
                i++;
            }
        }
        // Once past the stored form's length the stream can only get longer.
        if ((uint64_t)(w.out - out) > stored) {
            store = true;
            break;
        }
    }
    unsigned char *o;
    if (!store) {
        refill(wb, src, i > 32768 ? i - 32768 : 0, n, n, piece);
        for (; i < n; i++) {
            const huff_code lit = kCodes.literal[wb->bytes[i - wb->start]];
            put_bits(&w, lit.bits, lit.count);
        }
        put_bits(&w, 0, 7);                   // end of block
        put_bits(&w, 0, (8 - w.count) % 8);  // to a byte boundary
        store = (uint64_t)(w.out - out) > stored;
        o = w.out;
    }
    if (store) o = store_blocks(src, n, out + 2, wb);
    const adler_state adler = src->adler;
    o[0] = (unsigned char)(adler.s2 >> 8);
    o[1] = (unsigned char)adler.s2;
    o[2] = (unsigned char)(adler.s1 >> 8);
    o[3] = (unsigned char)adler.s1;
    return (uint64_t)(o + 4 - out);
}

// ---- the container ---------------------------------------------------------

// Hands bytes to the sink in pieces that fit its int size.
void emit(encoded_bytes_fn *sink, void *context, unsigned char *p, uint64_t n) {
    const uint64_t kPiece = 1u << 30;
    while (n > 0) {
        const uint64_t piece = n < kPiece ? n : kPiece;
        sink(context, p, (int)piece);
        p += piece;
        n -= piece;
    }
}

uint32_t crc(const unsigned char *p, uint64_t n, uint32_t start = 0) {
    return (uint32_t)crc32_z(start, p, (z_size_t)n);
}

// Before the zlib stream: signature, IHDR, the first IDAT's length and type.
const size_t kPrefix = 8 + 25 + 8;
// After it: the IDAT's CRC and IEND.
const size_t kSuffix = 4 + 12;

}  // namespace

int png_encode_rgba_limited(const png_write_limits *limits, encoded_bytes_fn *sink, void *context,
                            int w, int h, const unsigned char *rgba) noexcept {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t row_bytes = (uint64_t)w * kBpp;
    const uint64_t n = (row_bytes + 1) * (uint64_t)h;  // filter byte + row, per row

    const uint64_t piece = row_bytes + 1;
    window_buffer wb = {nullptr, window_capacity(piece), 0, 0};
    wb.bytes = (unsigned char *)large_malloc(wb.capacity + kDataSlack);
    unsigned char *zero_row = (unsigned char *)calloc(row_bytes, 1);
    const uint64_t out_size = kPrefix + stored_length(n) + kSpanOutput + 4 + kSuffix;
    // Sized for the stored form, which few images come near: only what the
    // stream fills is faulted in.
    unsigned char *png = (unsigned char *)large_malloc_untouched(out_size);
    match_table *table = (match_table *)aligned_alloc(64, sizeof(match_table));
    if (wb.bytes == nullptr || zero_row == nullptr || png == nullptr || table == nullptr) {
        large_free(wb.bytes);
        free(zero_row);
        large_free(png);
        free(table);
        return 0;
    }

    byte_source src = {};
    src.rgba = rgba;
    src.row_bytes = row_bytes;
    src.rows = (uint64_t)h;
    src.zero_row = zero_row;
    restart(&src);

    unsigned char *const z = png + kPrefix;
    const uint64_t zlen = zlib_compress(&src, n, piece, z, &wb, table, limits->renumber_interval);
    free(table);
    free(zero_row);
    large_free(wb.bytes);

    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    memcpy(png, signature, 8);
    unsigned char *ihdr = png + 8;
    store32_be(ihdr, 13);
    memcpy(ihdr + 4, "IHDR", 4);
    store32_be(ihdr + 8, (uint32_t)w);
    store32_be(ihdr + 12, (uint32_t)h);
    const unsigned char depth_and_type[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive, no interlace
    memcpy(ihdr + 16, depth_and_type, 5);
    store32_be(ihdr + 21, crc(ihdr + 4, 17));

    static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    unsigned char *idat = png + 33;
    if (zlen <= limits->idat_limit) {
        store32_be(idat, zlen);
        memcpy(idat + 4, "IDAT", 4);
        store32_be(z + zlen, crc(idat + 4, zlen + 4));
        memcpy(z + zlen + 4, iend, 12);
        emit(sink, context, png, kPrefix + zlen + kSuffix);
    } else {
        emit(sink, context, png, 33);
        for (uint64_t at = 0; at < zlen;) {
            const uint64_t len = zlen - at < limits->idat_limit ? zlen - at : limits->idat_limit;
            unsigned char head[8], tail[4];
            store32_be(head, len);
            memcpy(head + 4, "IDAT", 4);
            store32_be(tail, crc(z + at, len, crc(head + 4, 4)));
            emit(sink, context, head, 8);
            emit(sink, context, z + at, len);
            emit(sink, context, tail, 4);
            at += len;
        }
        emit(sink, context, (unsigned char *)iend, 12);
    }
    large_free(png);
    return 1;
}

unsigned char *png_zlib_compress(const png_write_limits *limits, const unsigned char *data, uint64_t n,
                                 uint64_t *out_len) noexcept {
    window_buffer wb = {nullptr, window_capacity(0), 0, 0};
    wb.bytes = (unsigned char *)malloc(wb.capacity + kDataSlack);
    unsigned char *out = (unsigned char *)malloc(stored_length(n) + kSpanOutput + 4);
    match_table *table = (match_table *)aligned_alloc(64, sizeof(match_table));
    if (wb.bytes != nullptr && out != nullptr && table != nullptr) {
        byte_source src = {};
        src.bytes = data;
        restart(&src);
        *out_len = zlib_compress(&src, n, 0, out, &wb, table, limits->renumber_interval);
    } else {
        free(out);
        out = nullptr;
    }
    free(wb.bytes);
    free(table);
    return out;
}

int png_encode_rgba(encoded_bytes_fn *sink, void *context, int w, int h, const unsigned char *rgba) noexcept {
    return png_encode_rgba_limited(&kPngWriteLimits, sink, context, w, h, rgba);
}
