// The fast PNG path (see png_decode.h). The chunk walk below takes the
// steps of stb's PNG reader on a file held in memory and gives up wherever
// stb would fail, read past the end of the file, or do anything but decode
// an 8-bit grey, grey-alpha, RGB or RGBA image without interlacing or tRNS:
// on those files stb's own path runs instead, so what a file decodes to,
// and why it fails, stay stb's.
//
// What stb accepts and this path follows:
// - the signature, then chunks of length, type, data and a CRC that is
//   never checked; bytes after IEND are never read, nor is IEND's CRC;
// - CgBI anywhere: the image data is then a bare DEFLATE stream (the
//   iPhone conversion is off, so the bytes are not reordered);
// - IHDR first (CgBI aside), once, 13 bytes, sides of 1 to 2^24 pixels, at
//   most 2^30 bytes of samples and an RGBA result of less than 2^31 bytes,
//   no interlacing;
// - PLTE of a whole number of entries, at most 256, in any colour type
//   (ignored outside palette images);
// - IDAT chunks of at most 2^30 bytes each and less than 2^31 in all,
//   concatenated; empty ones count for nothing;
// - unknown ancillary chunks, skipped;
// - IEND after at least one non-empty IDAT;
// - an inflated stream at least as long as the rows; stb ignores any more
//   (this path leaves such files to stb);
// - filter bytes 0 to 4.
#include "png_decode.h"

#include <immintrin.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "inflate.h"
#include "large_alloc.h"
#include "stb_glue.h"

namespace {

// Readable bytes after the inflated rows: the unfilter passes read whole
// 16-byte groups and 4-byte pixels of 3-byte rows.
const size_t kRawSlack = 32;

const uint32_t kMaxSide = 1u << 24;

// DEFLATE's largest output per input byte (see inflate_rows).
const size_t kMaxInflateRatio = 258 * 4;

// Part of the distance between the result and the rows' data when RGB and
// RGBA rows are unfiltered in one block (see room_for): more than the
// widest store.
const size_t kInPlaceGap = 64;

inline uint32_t load_u32(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void store_u32(unsigned char *p, uint32_t v) {
    memcpy(p, &v, 4);
}

inline uint32_t be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

constexpr uint32_t chunk_type(const char (&name)[5]) {
    return (uint32_t)(unsigned char)name[0] << 24 | (uint32_t)(unsigned char)name[1] << 16 |
           (uint32_t)(unsigned char)name[2] << 8 | (uint32_t)(unsigned char)name[3];
}

}  // namespace

#define PNG_NS simd_sse2
#define PNG_LEVEL 2
#define PNG_KERNEL
#include "png_unfilter.inc"
#undef PNG_NS
#undef PNG_LEVEL
#undef PNG_KERNEL

#define PNG_NS simd_ssse3
#define PNG_LEVEL 3
#define PNG_KERNEL __attribute__((target("ssse3")))
#include "png_unfilter.inc"
#undef PNG_NS
#undef PNG_LEVEL
#undef PNG_KERNEL

#define PNG_NS simd_avx2
#define PNG_LEVEL 4
#define PNG_KERNEL __attribute__((target("avx2")))
#include "png_unfilter.inc"
#undef PNG_NS
#undef PNG_LEVEL
#undef PNG_KERNEL

namespace {

thread_local png_simd_level s_requested_level = PNG_SIMD_BEST;

png_simd_level detect_level() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return PNG_SIMD_AVX2;
    if (__builtin_cpu_supports("ssse3")) return PNG_SIMD_SSSE3;
    return PNG_SIMD_SSE2;
}

png_simd_level best_level() {
    static const png_simd_level best = detect_level();
    return best;
}

// What the chunk walk found in a file this path decodes.
struct png_layout {
    uint32_t width, height;
    int channels;
    bool bare_deflate;            // a CgBI chunk: no zlib header
    const unsigned char *idat;    // the first non-empty IDAT's data
    size_t idat_chunks;           // non-empty IDAT chunks
    size_t idat_bytes;            // their total length
};

// False wherever stb would not decode the file as this path does.
bool walk_chunks(const unsigned char *b, size_t size, png_layout *L) {
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < 8 || memcmp(b, signature, 8) != 0) return false;
    size_t pos = 8;
    bool seen_header = false;
    L->bare_deflate = false;
    L->idat = nullptr;
    L->idat_chunks = 0;
    L->idat_bytes = 0;
    for (;;) {
        if (size - pos < 8) return false;
        const uint32_t length = be32(b + pos), type = be32(b + pos + 4);
        pos += 8;
        if (type == chunk_type("IEND")) return seen_header && L->idat_chunks > 0;
        // The data and the CRC must lie in the file: stb reads zeros past
        // its end, and skips a length of 2^31 or more as a negative count.
        if (length > size - pos || size - pos - length < 4) return false;
        const unsigned char *data = b + pos;
        switch (type) {
            case chunk_type("CgBI"):
                L->bare_deflate = true;
                break;
            case chunk_type("IHDR"): {
                if (seen_header || length != 13) return false;
                seen_header = true;
                L->width = be32(data);
                L->height = be32(data + 4);
                const int depth = data[8], colour = data[9];
                if (L->width == 0 || L->height == 0 || L->width > kMaxSide || L->height > kMaxSide) return false;
                if (depth != 8 || (colour != 0 && colour != 2 && colour != 4 && colour != 6)) return false;
                if (data[10] != 0 || data[11] != 0 || data[12] != 0) return false;  // method, filter, interlace
                L->channels = (colour & 2 ? 3 : 1) + (colour & 4 ? 1 : 0);
                if ((1u << 30) / L->width / (uint32_t)L->channels < L->height) return false;
                // stb sizes its RGBA result in int, and runs out of memory
                // (grey and grey-alpha images of 2^29 pixels and more).
                if ((uint64_t)L->width * L->height * 4 > INT_MAX) return false;
                break;
            }
            case chunk_type("PLTE"):
                if (!seen_header || length > 256 * 3 || length % 3 != 0) return false;
                break;
            case chunk_type("tRNS"):
                return false;
            case chunk_type("IDAT"):
                if (!seen_header || length > (1u << 30) || L->idat_bytes + length >= (1u << 31)) return false;
                if (length > 0) {
                    if (L->idat_chunks == 0) L->idat = data;
                    L->idat_chunks++;
                    L->idat_bytes += length;
                }
                break;
            default:
                // Unknown chunks are skipped when ancillary (bit 5 of the first letter set).
                if (!seen_header || (type & (1u << 29)) == 0) return false;
                break;
        }
        pos += (size_t)length + 4;
    }
}

// The IDAT chunks' data, one after the other, into `out` (idat_bytes long).
void gather_idat(const unsigned char *b, unsigned char *out) {
    size_t pos = 8;
    for (;;) {
        const uint32_t length = be32(b + pos), type = be32(b + pos + 4);
        if (type == chunk_type("IEND")) return;
        if (type == chunk_type("IDAT")) {
            memcpy(out, b + pos + 8, length);
            out += length;
        }
        pos += (size_t)length + 12;
    }
}

// The one place the image data is inflated: the whole stream into `out`,
// true only when all of it decodes and fits in out_cap bytes (*out_len
// bytes written); false leaves the file to stb. The fast inflater takes
// the streams it is sure of; what it declines (a stream that reads past
// its end, say, which stb's decoder may still accept) gets stb's own
// decoder into the same buffer, so the verdict is always stb's.
bool inflate_idat(const unsigned char *in, size_t in_len, int parse_header, unsigned char *out, size_t out_cap,
                  size_t *out_len) noexcept {
    if (inflate_zlib(in, in_len, parse_header, out, out_cap, out_len)) return true;
    const int n = stb_zlib_decode(in, (int)in_len, parse_header, out, (int)out_cap);
    if (n < 0) return false;
    *out_len = (size_t)n;
    return true;
}

}  // namespace

void png_fast_set_simd(png_simd_level level) noexcept {
    s_requested_level = level;
}

png_simd_level png_fast_simd() noexcept {
    const png_simd_level best = best_level();
    const png_simd_level want = s_requested_level;
    return want == PNG_SIMD_BEST || want > best ? best : want;
}

// The walk and the inflate: a block (released with large_free) of `room`
// bytes for the caller, then the rows (raw_len bytes of them, then
// kRawSlack zero bytes) with every filter byte at most 4; or NULL to leave
// the file to stb. `room` comes from room_for(), once the header is known.
static size_t room_for(const png_layout &L, size_t raw_len);
static unsigned char *inflate_rows(const unsigned char *bytes, size_t size, png_layout *L, size_t *raw_len,
                                   size_t *room) noexcept {
    if (!walk_chunks(bytes, size, L)) return nullptr;
    const size_t raw_stride = (size_t)L->width * (size_t)L->channels + 1;
    *raw_len = raw_stride * L->height;
    // DEFLATE makes at most 258 bytes of 2 bits (a length and a distance
    // code of one bit each): a header that asks for more than the data can
    // hold fails in stb, and is left to it before anything is allocated.
    if (*raw_len / kMaxInflateRatio > L->idat_bytes + 16) return nullptr;
    *room = room_for(*L, *raw_len);
    unsigned char *block = (unsigned char *)large_malloc(*room + *raw_len + kRawSlack);
    if (block == nullptr) return nullptr;
    unsigned char *raw = block + *room;
    const unsigned char *stream = L->idat;
    unsigned char *gathered = nullptr;
    if (L->idat_chunks > 1) {
        gathered = (unsigned char *)large_malloc(L->idat_bytes);
        if (gathered == nullptr) {
            large_free(block);
            return nullptr;
        }
        gather_idat(bytes, gathered);
        stream = gathered;
    }
    size_t inflated = 0;
    bool ok = inflate_idat(stream, L->idat_bytes, !L->bare_deflate, raw, *raw_len, &inflated) && inflated == *raw_len;
    large_free(gathered);
    for (size_t j = 0; ok && j < L->height; j++) ok = raw[j * raw_stride] <= 4;
    if (!ok) {
        large_free(block);
        return nullptr;
    }
    memset(raw + *raw_len, 0, kRawSlack);
    return block;
}

// RGB and RGBA rows are unfiltered in the block that holds the inflated
// rows, which saves a buffer of the result's size: the result starts at
// the block's start, and the rows lie far enough behind it that the
// result of rows j to j + 3 (the most that are decoded side by side) ends
// before row j's data begins. With c bytes a pixel, row j + 3's result
// ends at 4w(j + 4) and row j's data begins at room + (cw + 1)j; room =
// max(0, 4wh - raw_len) + 16w + a gap keeps the first below the second
// for every j < h. Grey and grey-alpha rows (unfiltered in place, then
// spread) need a result of their own.
static size_t room_for(const png_layout &L, size_t raw_len) {
    if (L.channels < 3) return 0;
    const size_t out_len = (size_t)L.width * L.height * 4;
    return (out_len > raw_len ? out_len - raw_len : 0) + (size_t)L.width * 16 + kInPlaceGap;
}

size_t png_fast_inflate_only(const unsigned char *bytes, size_t size) noexcept {
    png_layout L = {};
    size_t raw_len = 0, room = 0;
    unsigned char *block = inflate_rows(bytes, size, &L, &raw_len, &room);
    large_free(block);
    return block ? raw_len : 0;
}

unsigned char *png_fast_decode(const unsigned char *bytes, size_t size, int *width, int *height,
                               int *channels_in_file) noexcept {
    png_layout L = {};
    size_t raw_len = 0, room = 0;
    unsigned char *block = inflate_rows(bytes, size, &L, &raw_len, &room);
    if (block == nullptr) return nullptr;
    const size_t w = L.width, h = L.height;
    unsigned char *raw = block + room;
    unsigned char *out = L.channels >= 3 ? block : (unsigned char *)large_malloc(w * h * 4);
    if (out == nullptr) {
        large_free(block);
        return nullptr;
    }
    switch (png_fast_simd()) {
        case PNG_SIMD_AVX2: simd_avx2::unfilter_image(raw, out, w, h, L.channels); break;
        case PNG_SIMD_SSSE3: simd_ssse3::unfilter_image(raw, out, w, h, L.channels); break;
        default: simd_sse2::unfilter_image(raw, out, w, h, L.channels); break;
    }
    if (out != block) large_free(block);
    *width = (int)L.width;
    *height = (int)L.height;
    if (channels_in_file) *channels_in_file = L.channels;
    return out;
}
