// The fast JPEG path (see jpeg_decode.h). The marker walk below takes the
// steps of stb_image's JPEG reader on a file held in memory, and gives up
// (returns NULL, so that stb decodes the file from the start) wherever stb
// would fail, or do anything but decode the scans of the kinds this path
// knows. The files it leaves to stb:
// - a start other than 0xFF 0xD8; a read past the end of the file in the
//   headers or in the segments between scans;
// - markers before the first scan other than DQT, DHT, DRI, APPn and COM
//   (and SOF0, SOF1 or SOF2 once): every other frame type (arithmetic
//   coding among them), fill bytes between segments, DNL, an EOI or a
//   second frame header;
// - any segment stb would refuse or read oddly: bad lengths, DQT or DHT
//   segments whose tables do not fill them exactly, bad table classes or
//   numbers, Huffman code lengths that do not fit, a DRI length other
//   than 4, an APPn or COM length under 2;
// - frame headers stb refuses, precision other than 8 bits, 4 components,
//   sampling factors whose ratios are not whole, images whose result or
//   component planes stb could not allocate;
// - baseline: a scan that does not take every component once (one scan per
//   component, duplicate component ids); progressive: a scan that names a
//   component twice, a scan header stb refuses, or one its block decoders
//   refuse on the first block (AC terms in a DC scan, an interleaved AC
//   scan); a scan whose Huffman tables were never defined;
// - a corrupt Huffman code, a DC difference stb refuses ("bad delta"), a
//   DC value that does not fit 16 bits after dequantisation, a refinement
//   symbol of more than one bit;
// - after a baseline scan, any marker that makes stb read on: another scan,
//   DNL, or a DQT, DHT, DRI, APPn or COM segment; between progressive scans,
//   DNL.
// What a valid or merely truncated file holds, this path decodes itself:
// restart markers (with stb's rule that a restart interval not followed
// by one ends the scan, leaving the rest of the image zero), fill bytes,
// stuffed zeros, markers in the entropy data and the end of the data, past
// which stb reads zero bits; and what stb does at the end of a scan, where
// EOI, the end of the file or any marker stb cannot process ends the
// decode with the image as decoded (a progressive image then unfinished:
// see "progressive files" below).
//
// Where stb's Huffman decoder refills its 32-bit buffer a byte at a time,
// this path reads the entropy data, stuffing removed, through a 64-bit
// window; it keeps count of how many bits stb's buffer would hold at each
// point (stb refills when fewer than 16, or fewer than a value's length,
// remain), because near a marker that count decides what stb does: a
// Huffman code or a value that needs more bits than remain before the
// marker fails, or reads as zero, exactly where stb's checks say. Away from
// the end of the data the count cannot reach the marker, and blocks decode
// without those checks.
#include "jpeg_decode.h"

#include <immintrin.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "large_alloc.h"

namespace {

// stb's 12-bit fixed-point IDCT constants, from the same float literals.
constexpr int fixed12(float x) {
    return (int)(x * 4096 + 0.5);
}
const int kRot0a = fixed12(0.5411961f), kRot0b = fixed12(0.5411961f) + fixed12(-1.847759065f);
const int kRot1a = fixed12(0.5411961f) + fixed12(0.765366865f), kRot1b = fixed12(0.5411961f);
const int kRot2a = fixed12(1.175875602f) + fixed12(-0.899976223f), kRot2b = fixed12(1.175875602f);
const int kRot3a = fixed12(1.175875602f), kRot3b = fixed12(1.175875602f) + fixed12(-2.562915447f);
const int kRot4a = fixed12(-1.961570560f) + fixed12(0.298631336f), kRot4b = fixed12(-1.961570560f);
const int kRot5a = fixed12(-1.961570560f), kRot5b = fixed12(-1.961570560f) + fixed12(3.072711026f);
const int kRot6a = fixed12(-0.390180644f) + fixed12(2.053119869f), kRot6b = fixed12(-0.390180644f);
const int kRot7a = fixed12(-0.390180644f), kRot7b = fixed12(-0.390180644f) + fixed12(1.501321110f);

// The colour conversion's constants (stb's, before its shift by 8).
constexpr int colour_fixed(float x) {
    return (int)(x * 4096.0f + 0.5f);
}
const int kCrToR = colour_fixed(1.40200f), kCrToG = colour_fixed(0.71414f), kCbToG = colour_fixed(0.34414f),
          kCbToB = colour_fixed(1.77200f);

inline unsigned char clamp_byte(int x) {
    return (unsigned)x > 255 ? (x < 0 ? 0 : 255) : (unsigned char)x;
}

// stb's YCbCr to RGBA: 20-bit fixed point, green's Cb term cut to a
// multiple of 2^16 first.
void ycbcr_scalar(unsigned char *out, const unsigned char *y, const unsigned char *pcb, const unsigned char *pcr,
                  int count) {
    for (int i = 0; i < count; i++) {
        const int y_fixed = (y[i] << 20) + (1 << 19);
        const int cr = pcr[i] - 128, cb = pcb[i] - 128;
        const int r = y_fixed + cr * (kCrToR << 8);
        const unsigned g_cb = (unsigned)(cb * -(kCbToG << 8)) & 0xffff0000u;
        const int g = (int)((unsigned)(y_fixed + cr * -(kCrToG << 8)) + g_cb);
        const int b = y_fixed + cb * (kCbToB << 8);
        out[4 * i + 0] = clamp_byte(r >> 20);
        out[4 * i + 1] = clamp_byte(g >> 20);
        out[4 * i + 2] = clamp_byte(b >> 20);
        out[4 * i + 3] = 255;
    }
}

}  // namespace

// ---- SSE2 kernels ----
#define JPEG_NS jpeg_sse2
#define JPEG_KERNEL
#define JPEG_AVX2 0
#define JV __m128i
#define JV_ZERO() _mm_setzero_si128()
#define JV_ADD16(a, b) _mm_add_epi16(a, b)
#define JV_SUB16(a, b) _mm_sub_epi16(a, b)
#define JV_UNPACKLO16(a, b) _mm_unpacklo_epi16(a, b)
#define JV_UNPACKHI16(a, b) _mm_unpackhi_epi16(a, b)
#define JV_UNPACKLO8(a, b) _mm_unpacklo_epi8(a, b)
#define JV_UNPACKHI8(a, b) _mm_unpackhi_epi8(a, b)
#define JV_MADD(a, b) _mm_madd_epi16(a, b)
#define JV_ADD32(a, b) _mm_add_epi32(a, b)
#define JV_SUB32(a, b) _mm_sub_epi32(a, b)
#define JV_SRAI32(a, n) _mm_srai_epi32(a, n)
#define JV_SLLI16(a, n) _mm_slli_epi16(a, n)
#define JV_MULHI16(a, b) _mm_mulhi_epi16(a, b)
#define JV_PACKS32(a, b) _mm_packs_epi32(a, b)
#define JV_PACKUS16(a, b) _mm_packus_epi16(a, b)
#define JV_SET32(x) _mm_set1_epi32(x)
#define JV_SET16(x) _mm_set1_epi16((short)(x))
#define JV_PAIR16(x, y) _mm_set1_epi32((int)(((uint32_t)(uint16_t)(y) << 16) | (uint16_t)(x)))
#define JV_PIXELS 8
#define JV_LOAD_U8_AS_16(p) _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(p)), _mm_setzero_si128())
#define JV_STORE_RGBA(p, lo, hi)                  \
    do {                                          \
        _mm_storeu_si128((__m128i *)(p), lo);     \
        _mm_storeu_si128((__m128i *)((p) + 16), hi); \
    } while (0)
#include "jpeg_kernels.inc"

// ---- AVX2 kernels ----
#define JPEG_NS jpeg_avx2
#define JPEG_KERNEL __attribute__((target("avx2")))
#define JPEG_AVX2 1
#define JV __m256i
#define JV_ZERO() _mm256_setzero_si256()
#define JV_ADD16(a, b) _mm256_add_epi16(a, b)
#define JV_SUB16(a, b) _mm256_sub_epi16(a, b)
#define JV_UNPACKLO16(a, b) _mm256_unpacklo_epi16(a, b)
#define JV_UNPACKHI16(a, b) _mm256_unpackhi_epi16(a, b)
#define JV_UNPACKLO8(a, b) _mm256_unpacklo_epi8(a, b)
#define JV_UNPACKHI8(a, b) _mm256_unpackhi_epi8(a, b)
#define JV_MADD(a, b) _mm256_madd_epi16(a, b)
#define JV_ADD32(a, b) _mm256_add_epi32(a, b)
#define JV_SUB32(a, b) _mm256_sub_epi32(a, b)
#define JV_SRAI32(a, n) _mm256_srai_epi32(a, n)
#define JV_SLLI16(a, n) _mm256_slli_epi16(a, n)
#define JV_MULHI16(a, b) _mm256_mulhi_epi16(a, b)
#define JV_PACKS32(a, b) _mm256_packs_epi32(a, b)
#define JV_PACKUS16(a, b) _mm256_packus_epi16(a, b)
#define JV_SET32(x) _mm256_set1_epi32(x)
#define JV_SET16(x) _mm256_set1_epi16((short)(x))
#define JV_PAIR16(x, y) _mm256_set1_epi32((int)(((uint32_t)(uint16_t)(y) << 16) | (uint16_t)(x)))
#define JV_PIXELS 16
#define JV_LOAD_U8_AS_16(p) _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(p)))
#define JV_STORE_RGBA(p, lo, hi)                                                    \
    do {                                                                            \
        _mm256_storeu_si256((__m256i *)(p), _mm256_permute2x128_si256(lo, hi, 0x20));        \
        _mm256_storeu_si256((__m256i *)((p) + 32), _mm256_permute2x128_si256(lo, hi, 0x31)); \
    } while (0)
#include "jpeg_kernels.inc"

namespace {

// ---- instruction set ----

thread_local jpeg_simd_level s_requested_level = JPEG_SIMD_BEST;

jpeg_simd_level detect_level() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? JPEG_SIMD_AVX2 : JPEG_SIMD_SSE2;
}

jpeg_simd_level best_level() {
    static const jpeg_simd_level best = detect_level();
    return best;
}

// ---- tables ----

const int kFastBits = 9;
const int kLutBits = 11;  // see build_ac_lookup
const uint8_t kNoMarker = 0xff;  // stb's "no marker" value

// Zigzag position to row-major index; positions past 63 (which a corrupt
// run can reach) land on 63, as in stb.
const uint8_t kDezigzag[64 + 15] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// -(2^n) + 1: what a value of n bits with its top bit clear adds.
const int kExtendBias[16] = {0,     -1,    -3,    -7,     -15,    -31,    -63,    -127,
                             -255,  -511,  -1023, -2047,  -4095,  -8191,  -16383, -32767};

// A Huffman table in stb's form: a 9-bit lookup of the symbol index for
// short codes (255 for longer ones), then the canonical code's limits by
// length, preshifted to 16 bits, and the offset from code to index.
struct huffman {
    uint8_t fast[1 << kFastBits];
    uint16_t code[256];
    uint8_t values[256];
    uint8_t size[257];
    uint32_t maxcode[18];
    int delta[17];
};

// False where stb refuses the code lengths.
bool build_huffman(huffman *h, const int count[16]) {
    int k = 0;
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < count[i]; j++) {
            h->size[k++] = (uint8_t)(i + 1);
            if (k >= 257) return false;
        }
    h->size[k] = 0;
    unsigned code = 0;
    k = 0;
    int j = 1;
    for (; j <= 16; j++) {
        h->delta[j] = k - (int)code;
        if (h->size[k] == j) {
            while (h->size[k] == j) h->code[k++] = (uint16_t)(code++);
            if (code - 1 >= (1u << j)) return false;
        }
        h->maxcode[j] = code << (16 - j);
        code <<= 1;
    }
    h->maxcode[j] = 0xffffffff;
    memset(h->fast, 255, sizeof h->fast);
    for (int i = 0; i < k; i++) {
        const int s = h->size[i];
        if (s <= kFastBits) {
            const int c = h->code[i] << (kFastBits - s);
            const int m = 1 << (kFastBits - s);
            for (int n = 0; n < m; n++) h->fast[c + n] = (uint8_t)i;
        }
    }
    return true;
}

// stb's combined lookup for short AC codes whose value fits with them in
// 9 bits: value * 256 + run * 16 + total length, or 0.
void build_fast_ac(int16_t *fast_ac, const huffman *h) {
    for (int i = 0; i < (1 << kFastBits); i++) {
        const uint8_t fast = h->fast[i];
        fast_ac[i] = 0;
        if (fast == 255) continue;
        const int rs = h->values[fast];
        const int run = (rs >> 4) & 15, magbits = rs & 15, len = h->size[fast];
        if (magbits == 0 || len + magbits > kFastBits) continue;
        int k = ((i << len) & ((1 << kFastBits) - 1)) >> (kFastBits - magbits);
        const int m = 1 << (magbits - 1);
        if (k < m) k += (int)((~0u << magbits) + 1);
        if (k >= -128 && k <= 127) fast_ac[i] = (int16_t)(k * 256 + run * 16 + len + magbits);
    }
}

bool add_fits(int a, int b) {
    if ((a >= 0) != (b >= 0)) return true;
    if (a < 0 && b < 0) return a >= INT_MIN - b;
    return a <= INT_MAX - b;
}

// a * b fits a short, for b >= 0 (a dequantisation factor).
bool product_fits_short(int a, int b) {
    if (b == 0) return true;
    if (a >= 0) return a <= SHRT_MAX / b;
    return a >= SHRT_MIN / b;
}

// ---- the file, read as stb reads it ----

struct component {
    int id, h, v, tq, hd, ha;
    int x, y;            // samples across and down (stb's rounding)
    int w2;              // stb's plane stride: whole MCUs across
    int band_rows;       // plane rows of one row of MCUs (8 for a lone component)
    int unit_width;      // plane columns of one MCU (8 for a lone component)
    unsigned char *ring;  // three bands of plane rows
    unsigned char *linebuf;
    int dc_pred;
    // stb's resampler state: rows of the plane, 0-based.
    int hs, vs, ystep, ypos, w_lores, line0, line1;
};

struct decoder {
    const unsigned char *bytes;
    size_t size, pos;
    bool over;  // a read ran past the end of the file

    huffman dc[4], ac[4];
    bool dc_defined[4], ac_defined[4];
    int16_t fast_ac[4][1 << kFastBits];
    uint32_t ac_lookup[4][1 << kLutBits];
    uint16_t dequant[4][64];
    int restart_interval;
    bool jfif;
    int app14_transform;

    int width, height, ncomp, rgb_ids;
    component comp[3];
    int h_max, v_max, mcu_x, mcu_y;
    int order[3];
    bool progressive;
};

int get8(decoder &d) {
    if (d.pos < d.size) return d.bytes[d.pos++];
    d.over = true;
    return 0;
}

int get16(decoder &d) {
    const int hi = get8(d);
    return hi << 8 | get8(d);
}

// stb's marker fetch: one byte that must be 0xFF, then the fill bytes.
int get_marker(decoder &d) {
    int x = get8(d);
    if (x != 0xff) return kNoMarker;
    while (x == 0xff) x = get8(d);
    return x;
}

// The segments stb processes with its own code, as it reads them; false
// for anything else, and wherever stb would fail or read on oddly.
bool process_marker(decoder &d, int m) {
    if (m == 0xdd) {
        if (get16(d) != 4) return false;
        d.restart_interval = get16(d);
        return !d.over;
    }
    if (m == 0xdb) {
        int left = get16(d) - 2;
        while (left > 0) {
            const int q = get8(d), precision = q >> 4, t = q & 15;
            if (precision > 1 || t > 3) return false;
            for (int i = 0; i < 64; i++) d.dequant[t][kDezigzag[i]] = (uint16_t)(precision ? get16(d) : get8(d));
            left -= precision ? 129 : 65;
        }
        return left == 0 && !d.over;
    }
    if (m == 0xc4) {
        int left = get16(d) - 2;
        while (left > 0) {
            const int q = get8(d), tc = q >> 4, th = q & 15;
            if (tc > 1 || th > 3) return false;
            int sizes[16], n = 0;
            for (int i = 0; i < 16; i++) {
                sizes[i] = get8(d);
                n += sizes[i];
            }
            if (n > 256) return false;
            left -= 17;
            huffman *h = tc == 0 ? &d.dc[th] : &d.ac[th];
            if (!build_huffman(h, sizes)) return false;
            for (int i = 0; i < n; i++) h->values[i] = (uint8_t)get8(d);
            if (tc == 0) {
                d.dc_defined[th] = true;
            } else {
                build_fast_ac(d.fast_ac[th], h);
                d.ac_defined[th] = true;
            }
            left -= n;
        }
        return left == 0 && !d.over;
    }
    if ((m >= 0xe0 && m <= 0xef) || m == 0xfe) {
        int left = get16(d);
        if (left < 2) return false;
        left -= 2;
        if (m == 0xe0 && left >= 5) {
            static const unsigned char tag[5] = {'J', 'F', 'I', 'F', 0};
            bool ok = true;
            for (int i = 0; i < 5; i++)
                if (get8(d) != tag[i]) ok = false;
            left -= 5;
            if (ok) d.jfif = true;
        } else if (m == 0xee && left >= 12) {
            static const unsigned char tag[6] = {'A', 'd', 'o', 'b', 'e', 0};
            bool ok = true;
            for (int i = 0; i < 6; i++)
                if (get8(d) != tag[i]) ok = false;
            left -= 6;
            if (ok) {
                get8(d);   // version
                get16(d);  // flags0
                get16(d);  // flags1
                d.app14_transform = get8(d);
                left -= 6;
            }
        }
        d.pos += (size_t)left;
        if (d.pos > d.size) d.over = true;
        return !d.over;
    }
    return false;
}

bool is_sof_stb_reads(int m) {
    return m == 0xc0 || m == 0xc1 || m == 0xc2;
}

// The frame header after SOF0 or SOF1, with stb's checks and sizes.
bool read_frame_header(decoder &d) {
    const int length = get16(d);
    if (length < 11 || get8(d) != 8) return false;
    d.height = get16(d);
    d.width = get16(d);
    if (d.height == 0 || d.width == 0 || d.height > (1 << 24) || d.width > (1 << 24)) return false;
    d.ncomp = get8(d);
    if (d.ncomp != 1 && d.ncomp != 3) return false;
    if (length != 8 + 3 * d.ncomp) return false;
    static const int rgb[3] = {'R', 'G', 'B'};
    d.rgb_ids = 0;
    for (int i = 0; i < d.ncomp; i++) {
        component &c = d.comp[i];
        c.id = get8(d);
        if (d.ncomp == 3 && c.id == rgb[i]) d.rgb_ids++;
        const int q = get8(d);
        c.h = q >> 4;
        c.v = q & 15;
        c.tq = get8(d);
        if (c.h == 0 || c.h > 4 || c.v == 0 || c.v > 4 || c.tq > 3) return false;
    }
    if (d.over) return false;
    // The RGBA result, which stb sizes in int (and the planes below).
    if ((uint64_t)d.width * (uint64_t)d.height * 4 > (uint64_t)INT_MAX - 1) return false;
    d.h_max = d.v_max = 1;
    for (int i = 0; i < d.ncomp; i++) {
        if (d.comp[i].h > d.h_max) d.h_max = d.comp[i].h;
        if (d.comp[i].v > d.v_max) d.v_max = d.comp[i].v;
    }
    for (int i = 0; i < d.ncomp; i++)
        if (d.h_max % d.comp[i].h != 0 || d.v_max % d.comp[i].v != 0) return false;
    d.mcu_x = (d.width + d.h_max * 8 - 1) / (d.h_max * 8);
    d.mcu_y = (d.height + d.v_max * 8 - 1) / (d.v_max * 8);
    for (int i = 0; i < d.ncomp; i++) {
        component &c = d.comp[i];
        c.x = (d.width * c.h + d.h_max - 1) / d.h_max;
        c.y = (d.height * c.v + d.v_max - 1) / d.v_max;
        c.w2 = d.mcu_x * c.h * 8;
        const uint64_t h2 = (uint64_t)d.mcu_y * c.v * 8;
        if ((uint64_t)c.w2 * h2 > (uint64_t)INT_MAX - 15) return false;
        // (and a progressive file's 16-bit coefficients, sized in int too)
        if (d.progressive && (uint64_t)c.w2 * h2 * 2 > (uint64_t)INT_MAX - 15) return false;
    }
    return true;
}

// SOI, the segments before the frame header, the frame header, the
// segments after it, and (baseline) the scan header: false unless the scan
// is one this path decodes, with d.pos at the first byte of its entropy
// data (progressive: at the first scan header's length).
bool read_headers(decoder &d) {
    d.app14_transform = -1;
    if (get_marker(d) != 0xd8) return false;
    int m = get_marker(d);
    while (!is_sof_stb_reads(m)) {
        if (!process_marker(d, m)) return false;
        m = get_marker(d);
    }
    d.progressive = m == 0xc2;
    if (!read_frame_header(d)) return false;
    for (m = get_marker(d); m != 0xda; m = get_marker(d))
        if (!process_marker(d, m)) return false;
    if (d.progressive) return !d.over;  // the scans are read as they come
    const int length = get16(d);
    const int scan_n = get8(d);
    if (scan_n != d.ncomp || length != 6 + 2 * scan_n) return false;
    bool seen[3] = {false, false, false};
    for (int i = 0; i < scan_n; i++) {
        const int id = get8(d), q = get8(d);
        int which = 0;
        while (which < d.ncomp && d.comp[which].id != id) which++;
        if (which == d.ncomp || seen[which]) return false;
        seen[which] = true;
        component &c = d.comp[which];
        c.hd = q >> 4;
        c.ha = q & 15;
        if (c.hd > 3 || c.ha > 3 || !d.dc_defined[c.hd] || !d.ac_defined[c.ha]) return false;
        d.order[i] = which;
    }
    const int spec_start = get8(d);
    get8(d);  // spectral end: stb reads 63 whatever it says
    const int approximation = get8(d);
    return spec_start == 0 && approximation == 0 && !d.over;
}

// ---- entropy data ----

// stb's bit buffer over one stretch of entropy data: `consumed` bits
// taken, `bits` what stb's buffer holds, `met_marker` once stb's refill has
// reached the marker (after which it reads zero bits). The block decoder
// works on a local copy, which stays in registers.
struct bit_reader {
    const unsigned char *buf;
    size_t len;
    uint64_t end_bits;  // 8 * len, the marker's bit position
    uint64_t consumed;
    int bits;
    bool has_marker, met_marker;
};

// One stretch of entropy data up to a marker (or to the end of the file),
// stuffing and fill bytes removed, and the reader over it. The stretch is
// read through a window of kWindow bytes (followed by zero bytes), moved on
// as the reader takes its bits; `done` once it holds the end of the stretch.
struct entropy {
    const decoder *d;
    unsigned char *buf;
    size_t raw;  // file offset of the next byte for the window
    bool done;
    uint8_t marker;
    size_t after_marker;  // file offset after the marker byte
    bit_reader r;
};

const size_t kWindow = 1 << 16;
const size_t kZeroTail = 16;

inline bool has_ff_byte(uint64_t w) {
    const uint64_t x = ~w;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Moves the window on to the byte the reader is in, and fills it with what
// stb's refill reads from the file: bytes, 0xFF 0x00 as 0xFF, 0xFF 0xFF...
// as fill, up to the first 0xFF followed by anything else, or to the end of
// the file (past which stb reads zero bytes, so a final 0xFF is data).
void more_entropy(entropy &e) {
    bit_reader &r = e.r;
    const size_t keep_from = (size_t)(r.consumed >> 3);
    memmove(e.buf, e.buf + keep_from, r.len - keep_from);
    r.len -= keep_from;
    r.consumed -= (uint64_t)keep_from * 8;
    const unsigned char *p = e.d->bytes;
    const size_t n = e.d->size;
    size_t i = e.raw, o = r.len;
    while (o < kWindow) {
        while (i + 8 <= n && o + 8 <= kWindow) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            if (has_ff_byte(w)) break;
            memcpy(e.buf + o, &w, 8);
            i += 8;
            o += 8;
        }
        if (i >= n) {
            e.done = true;
            break;
        }
        const unsigned char b = p[i++];
        if (b != 0xff) {
            e.buf[o++] = b;
            continue;
        }
        int c = i < n ? p[i++] : 0;
        while (c == 0xff) c = i < n ? p[i++] : 0;
        if (c != 0) {
            e.done = true;
            r.has_marker = true;
            e.marker = (uint8_t)c;
            e.after_marker = i;
            break;
        }
        e.buf[o++] = 0xff;
    }
    e.raw = i;
    r.len = o;
    r.end_bits = (uint64_t)o * 8;
    memset(e.buf + o, 0, kZeroTail);
}

// A new stretch at file offset `at`, with stb's bit buffer empty.
void start_entropy(entropy &e, size_t at) {
    e.raw = at;
    e.done = false;
    e.r = {e.buf, 0, 0, 0, 0, false, false};
    more_entropy(e);
}

// Makes sure the window holds `ahead` bits past the reader, or the end.
inline void entropy_ahead(entropy &e, uint64_t ahead) {
    if (!e.done && e.r.consumed + ahead > e.r.end_bits) more_entropy(e);
}

inline uint64_t load_be64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The 32 bits stb's buffer would show (bits past the end of the data, and
// so past the marker, read zero).
template <bool careful>
inline uint32_t peek32(const bit_reader &e) {
    size_t byte = (size_t)(e.consumed >> 3);
    if (careful && byte > e.len) return 0;
    return (uint32_t)((load_be64(e.buf + byte) << (e.consumed & 7)) >> 32);
}

inline void consume(bit_reader &e, int n) {
    e.consumed += (uint64_t)n;
    e.bits -= n;
}

// stb's "refill when fewer than `need` bits remain": bytes until more than
// 24 bits are held, unless the marker comes first (then what is left
// before it, and zero bits at every later refill).
template <bool careful>
inline void refill_below(bit_reader &e, int need) {
    if (e.bits >= need) return;
    const int grown = e.bits + ((32 - e.bits) & ~7);
    if (careful && e.has_marker && !e.met_marker && e.consumed + (uint64_t)grown > e.end_bits) {
        e.met_marker = true;
        e.bits = (int)(e.end_bits - e.consumed);
    } else {
        e.bits = grown;
    }
}

// stb's Huffman decode: the symbol, or -1 where stb fails.
template <bool careful>
inline int decode_symbol(bit_reader &e, const huffman &h) {
    refill_below<careful>(e, 16);
    const uint32_t window = peek32<careful>(e);
    int k = h.fast[window >> (32 - kFastBits)];
    if (k < 255) {
        const int s = h.size[k];
        if (s > e.bits) return -1;
        consume(e, s);
        return h.values[k];
    }
    const uint32_t top = window >> 16;
    for (k = kFastBits + 1;; k++)
        if (top < h.maxcode[k]) break;
    if (k == 17 || k > e.bits) return -1;
    const int index = (int)((window >> (32 - k)) & ((1u << k) - 1)) + h.delta[k];
    if (index < 0 || index >= 256) return -1;
    consume(e, k);
    return h.values[index];
}

// stb's receive-and-extend of an n-bit value (1 <= n <= 15): zero, with
// nothing taken, where the bits are not there.
template <bool careful>
inline int receive_extend(bit_reader &e, int n) {
    refill_below<careful>(e, n);
    if (e.bits < n) return 0;
    const uint32_t window = peek32<careful>(e);
    const int value = (int)(window >> (32 - n));
    const int positive = (int)(window >> 31);
    consume(e, n);
    return value + (kExtendBias[n] & (positive - 1));
}

// The bits one block can take at most: a 16-bit code and 15 bits for each
// of 64 coefficients, with room to spare.
const uint64_t kMaxBlockBits = 2048 + 64;

// An 11-bit lookup of the AC codes, for the decode away from the end of the
// data: a code of up to 11 bits with its value bits, when they fit too,
// decoded in one step (kLutFull: the value, the run, the lengths, and
// whether stb's own 9-bit table would have decoded it in one step, which
// decides its refills); a code alone otherwise (the symbol); zero where
// the code is longer.
const uint32_t kLutFull = 1u << 13, kLutStbFast = 1u << 14, kLutCode = 1u << 15;

void build_ac_lookup(uint32_t *lut, const huffman &h) {
    memset(lut, 0, sizeof(uint32_t) << kLutBits);
    for (int i = 0; h.size[i] != 0 && i < 256; i++) {
        const int len = h.size[i];
        if (len > kLutBits) break;  // sizes only grow
        const int rs = h.values[i], mag = rs & 15, run = rs >> 4;
        const int spare = kLutBits - len;
        for (int suffix = 0; suffix < (1 << spare); suffix++) {
            uint32_t e;
            if (mag != 0 && len + mag <= kLutBits) {
                const int bits = suffix >> (spare - mag);
                const int value = bits < (1 << (mag - 1)) ? bits + kExtendBias[mag] : bits;
                const bool stb_fast = len + mag <= kFastBits && mag <= 7;
                e = (uint32_t)len | (uint32_t)mag << 5 | (uint32_t)run << 9 | kLutFull | (stb_fast ? kLutStbFast : 0) |
                    kLutCode | (uint32_t)(uint16_t)(int16_t)value << 16;
            } else {
                e = (uint32_t)len | kLutCode | (uint32_t)rs << 16;
            }
            lut[(h.code[i] << spare) | suffix] = e;
        }
    }
}

struct block_tables {
    const huffman *dc, *ac;
    const int16_t *fast_ac;
    const uint16_t *dequant;
    const uint32_t *ac_lookup;
    int dc_min, dc_max;  // the DC values whose dequantised value fits a short
};

inline void zero_block(short *data) {
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < 8; i++) _mm_store_si128((__m128i *)(data + 8 * i), z);
}

inline int saturate16(int x) {
    return x < -32768 ? -32768 : x > 32767 ? 32767 : x;
}

// What the SSE2 IDCT makes of a block whose AC coefficients are all zero:
// every pixel the same, the DC term through both passes' scaling, rounding
// and saturation.
inline unsigned char dc_only_pixel(short dc) {
    const int column = saturate16((4096 * dc + 512) >> 10);
    return clamp_byte(saturate16((4096 * column + 65536 + (128 << 17)) >> 17));
}

// stb's baseline block decode, dequantised; false where stb fails.
template <bool careful>
inline bool decode_block(bit_reader &e, short *data, const block_tables &t, int &dc_pred) {
    refill_below<careful>(e, 16);
    const int category = decode_symbol<careful>(e, *t.dc);
    if (category < 0 || category > 15) return false;
    zero_block(data);
    const int diff = category ? receive_extend<careful>(e, category) : 0;
    if (!add_fits(dc_pred, diff)) return false;
    const int dc = dc_pred + diff;
    dc_pred = dc;
    if (!product_fits_short(dc, t.dequant[0])) return false;
    data[0] = (short)(dc * t.dequant[0]);
    int k = 1;
    do {
        refill_below<careful>(e, 16);
        const int r = t.fast_ac[peek32<careful>(e) >> (32 - kFastBits)];
        if (r) {
            k += (r >> 4) & 15;
            const int s = r & 15;
            if (s > e.bits) return false;
            consume(e, s);
            const int zig = kDezigzag[k++];
            data[zig] = (short)((r >> 8) * t.dequant[zig]);
        } else {
            const int rs = decode_symbol<careful>(e, *t.ac);
            if (rs < 0) return false;
            const int s = rs & 15, run = rs >> 4;
            if (s == 0) {
                if (rs != 0xf0) break;
                k += 16;
            } else {
                k += run;
                const int zig = kDezigzag[k++];
                data[zig] = (short)(receive_extend<careful>(e, s) * t.dequant[zig]);
            }
        }
    } while (k < 64);
    return true;
}

// The same decode away from the end of the data, where stb's refills cannot
// reach the marker: the bits come from a 64-bit register refilled eight
// bytes at a time, and only the count of bits in stb's buffer is kept (its
// refill rule alone: it decides what stb does once the end is near).
struct fast_bits {
    const unsigned char *buf;
    size_t pos;    // next byte to load
    uint64_t acc;  // stream bits, left-aligned; `nb` of them loaded
    int nb;
    int stb_bits;  // what stb's buffer would hold

    uint32_t top32() const { return (uint32_t)(acc >> 32); }
    // At least 56 bits loaded after it.
    void fill() {
        acc |= load_be64(buf + pos) >> nb;
        pos += (size_t)((63 - nb) >> 3);
        nb |= 56;
    }
    void take(int n) {
        acc <<= n;
        nb -= n;
        stb_bits -= n;
    }
    void stb_refill_below(int need) {
        stb_bits += ((32 - stb_bits) & ~7) & -(int)(stb_bits < need);
    }
};

inline int fast_symbol(fast_bits &f, const huffman &h) {
    f.stb_refill_below(16);
    const uint32_t window = f.top32();
    int k = h.fast[window >> (32 - kFastBits)];
    if (k < 255) {
        f.take(h.size[k]);
        return h.values[k];
    }
    const uint32_t top = window >> 16;
    for (k = kFastBits + 1;; k++)
        if (top < h.maxcode[k]) break;
    if (k == 17) return -1;
    const int index = (int)((window >> (32 - k)) & ((1u << k) - 1)) + h.delta[k];
    if (index < 0 || index >= 256) return -1;
    f.take(k);
    return h.values[index];
}

inline int fast_extend(fast_bits &f, int n) {
    f.stb_refill_below(n);
    const uint32_t window = f.top32();
    const int value = (int)(window >> (32 - n));
    const int positive = (int)(window >> 31);
    f.take(n);
    return value + (kExtendBias[n] & (positive - 1));
}

// 0 where stb fails, 2 for a block with no AC coefficients, else 1.
int decode_block_fast(bit_reader &r, short *data, const block_tables &t, int &dc_pred) {
    fast_bits f;
    f.buf = r.buf;
    f.pos = (size_t)(r.consumed >> 3);
    const int skip = (int)(r.consumed & 7);
    f.acc = load_be64(f.buf + f.pos) << skip;
    f.nb = 56 - skip;  // (seven whole bytes: a refill may then shift by nb)
    f.pos += 7;
    f.stb_bits = r.bits;
    int ok = 0;
    f.stb_refill_below(16);
    const int category = fast_symbol(f, *t.dc);
    if (category >= 0 && category <= 15) {
        zero_block(data);
        f.fill();
        const int diff = category ? fast_extend(f, category) : 0;
        if (add_fits(dc_pred, diff)) {
            const int dc = dc_pred + diff;
            dc_pred = dc;
            if (dc >= t.dc_min && dc <= t.dc_max) {
                data[0] = (short)(dc * t.dequant[0]);
                ok = 1;
                int k = 1;
                do {
                    f.fill();
                    f.stb_refill_below(16);
                    const uint32_t e = t.ac_lookup[f.acc >> (64 - kLutBits)];
                    if (e & kLutFull) {
                        // stb takes the code and the value in one step when
                        // its own table has them, else with a refill check
                        // between them.
                        const int len = e & 31, mag = (e >> 5) & 15;
                        int b = f.stb_bits - len;
                        b += ((32 - b) & ~7) & -(int)(!(e & kLutStbFast) & (b < mag));
                        f.stb_bits = b - mag;
                        f.acc <<= len + mag;
                        f.nb -= len + mag;
                        k += (e >> 9) & 15;
                        const int zig = kDezigzag[k++];
                        data[zig] = (short)((int)(int16_t)(e >> 16) * t.dequant[zig]);
                    } else {
                        int rs;
                        if (e & kLutCode) {
                            rs = (int)(e >> 16) & 255;
                            f.take((int)(e & 31));
                        } else {
                            rs = fast_symbol(f, *t.ac);
                        }
                        if (rs < 0) {
                            ok = 0;
                            break;
                        }
                        const int s = rs & 15;
                        if (s == 0) {
                            if (rs != 0xf0) {
                                if (k == 1) ok = 2;
                                break;
                            }
                            k += 16;
                        } else {
                            k += rs >> 4;
                            const int zig = kDezigzag[k++];
                            data[zig] = (short)(fast_extend(f, s) * t.dequant[zig]);
                        }
                    }
                } while (k < 64);
            }
        }
    }
    r.consumed = (uint64_t)f.pos * 8 - (uint64_t)f.nb;
    r.bits = f.stb_bits;
    return ok;
}

// As decode_block_fast.
inline int decode_any_block(entropy &e, short *data, const block_tables &t, int &dc_pred) {
    entropy_ahead(e, kMaxBlockBits);
    bit_reader r = e.r;
    const int ok = r.consumed + kMaxBlockBits <= r.end_bits ? decode_block_fast(r, data, t, dc_pred)
                                                             : (decode_block<true>(r, data, t, dc_pred) ? 1 : 0);
    e.r = r;
    return ok;
}

// ---- upsampling (stb's filters, by factor) ----

// The vector loops below compute the same integer formulas as the scalar
// code after them, eight or sixteen samples at a time (every sum fits 16 bits).
inline __m128i load8_u16(const unsigned char *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}

inline __m128i times3(__m128i x) {
    return _mm_add_epi16(_mm_slli_epi16(x, 1), x);
}

// Bytes of a and b (eight 16-bit values each, at most 255) interleaved.
inline __m128i interleave_bytes(__m128i a, __m128i b) {
    const __m128i packed = _mm_packus_epi16(a, b);
    return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
}

void resample_v2(unsigned char *out, const unsigned char *near, const unsigned char *far, int w) {
    int i = 0;
    const __m128i two = _mm_set1_epi16(2);
    for (; i + 8 <= w; i += 8) {
        const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(times3(load8_u16(near + i)), load8_u16(far + i)), two), 2);
        _mm_storel_epi64((__m128i *)(out + i), _mm_packus_epi16(v, v));
    }
    for (; i < w; i++) out[i] = (unsigned char)((3 * near[i] + far[i] + 2) >> 2);
}

void resample_h2(unsigned char *out, const unsigned char *in, int w) {
    if (w == 1) {
        out[0] = out[1] = in[0];
        return;
    }
    out[0] = in[0];
    out[1] = (unsigned char)((in[0] * 3 + in[1] + 2) >> 2);
    int i = 1;
    const __m128i two = _mm_set1_epi16(2);
    for (; i + 8 <= w - 1; i += 8) {
        const __m128i c = _mm_add_epi16(times3(load8_u16(in + i)), two);
        const __m128i even = _mm_srli_epi16(_mm_add_epi16(c, load8_u16(in + i - 1)), 2);
        const __m128i odd = _mm_srli_epi16(_mm_add_epi16(c, load8_u16(in + i + 1)), 2);
        _mm_storeu_si128((__m128i *)(out + i * 2), interleave_bytes(even, odd));
    }
    for (; i < w - 1; i++) {
        const int n = 3 * in[i] + 2;
        out[i * 2] = (unsigned char)((n + in[i - 1]) >> 2);
        out[i * 2 + 1] = (unsigned char)((n + in[i + 1]) >> 2);
    }
    out[i * 2] = (unsigned char)((in[w - 2] * 3 + in[w - 1] + 2) >> 2);
    out[i * 2 + 1] = in[w - 1];
}

void resample_hv2(unsigned char *out, const unsigned char *near, const unsigned char *far, int w) {
    if (w == 1) {
        out[0] = out[1] = (unsigned char)((3 * near[0] + far[0] + 2) >> 2);
        return;
    }
    out[0] = (unsigned char)((3 * near[0] + far[0] + 2) >> 2);
    int i = 1;
    const __m128i eight = _mm_set1_epi16(8);
    for (; i + 8 <= w; i += 8) {
        const __m128i t1v = _mm_add_epi16(times3(load8_u16(near + i)), load8_u16(far + i));
        const __m128i t0v = _mm_add_epi16(times3(load8_u16(near + i - 1)), load8_u16(far + i - 1));
        const __m128i odd_out = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(times3(t0v), t1v), eight), 4);
        const __m128i even_out = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(times3(t1v), t0v), eight), 4);
        _mm_storeu_si128((__m128i *)(out + i * 2 - 1), interleave_bytes(odd_out, even_out));
    }
    int t1 = 3 * near[i - 1] + far[i - 1];
    for (; i < w; i++) {
        const int t0 = t1;
        t1 = 3 * near[i] + far[i];
        out[i * 2 - 1] = (unsigned char)((3 * t0 + t1 + 8) >> 4);
        out[i * 2] = (unsigned char)((3 * t1 + t0 + 8) >> 4);
    }
    out[w * 2 - 1] = (unsigned char)((t1 + 2) >> 2);
}

void resample_generic(unsigned char *out, const unsigned char *near, int w, int hs) {
    for (int i = 0; i < w; i++)
        for (int j = 0; j < hs; j++) out[i * hs + j] = near[i];
}

// ---- the decode ----

struct idct_kernels {
    bool pairs;
    void (*one)(const short *, unsigned char *, ptrdiff_t);
    void (*pair)(const short *, unsigned char *, ptrdiff_t, const short *, unsigned char *, ptrdiff_t);
    void (*ycbcr)(unsigned char *, const unsigned char *, const unsigned char *, const unsigned char *, int);
};

idct_kernels kernels_for(jpeg_simd_level level) {
    if (level == JPEG_SIMD_AVX2) return {true, jpeg_sse2::idct_one, jpeg_avx2::idct_pair, jpeg_avx2::ycbcr_row};
    return {false, jpeg_sse2::idct_one, nullptr, jpeg_sse2::ycbcr_row};
}

// Blocks waiting for the IDCT: in pairs with AVX2.
struct idct_queue {
    alignas(32) short coeff[2][64];
    unsigned char *dest[2];
    ptrdiff_t stride[2];
    int pending;
    idct_kernels k;

    short *next() { return coeff[pending]; }
    void push(unsigned char *out, ptrdiff_t s) {
        dest[pending] = out;
        stride[pending] = s;
        if (++pending < 2 && k.pairs) return;
        flush();
    }
    void flush() {
        if (pending == 2) {
            k.pair(coeff[0], dest[0], stride[0], coeff[1], dest[1], stride[1]);
        } else {
            for (int i = 0; i < pending; i++) k.one(coeff[i], dest[i], stride[i]);
        }
        pending = 0;
    }
};

struct scan_state {
    decoder *d;
    entropy e;
    block_tables tables[3];
    idct_queue q;
    int todo;
    bool stopped;  // stb's scan has ended early: the rest of the planes stay zero
    int bands_done, bands_total, units_per_band;
};

unsigned char *band_base(const component &c, int band) {
    return c.ring + (size_t)(band % 3) * c.band_rows * c.w2;
}

void reset_interval(scan_state &s, size_t at) {
    start_entropy(s.e, at);
    for (int i = 0; i < s.d->ncomp; i++) s.d->comp[i].dc_pred = 0;
    s.todo = s.d->restart_interval ? s.d->restart_interval : 0x7fffffff;
}

// One band of every component: false where stb fails.
bool decode_band(scan_state &s) {
    decoder &d = *s.d;
    const int band = s.bands_done;
    if (s.stopped) {
        for (int k = 0; k < d.ncomp; k++) memset(band_base(d.comp[k], band), 0, (size_t)d.comp[k].band_rows * d.comp[k].w2);
        s.bands_done++;
        return true;
    }
    for (int i = 0; i < s.units_per_band; i++) {
        for (int n = 0; n < d.ncomp; n++) {
            const int which = d.order[n];
            component &c = d.comp[which];
            unsigned char *base = band_base(c, band);
            const int bh = d.ncomp == 1 ? 1 : c.v, bw = d.ncomp == 1 ? 1 : c.h;
            for (int y = 0; y < bh; y++)
                for (int x = 0; x < bw; x++) {
                    short *coeff = s.q.next();
                    const int got = decode_any_block(s.e, coeff, s.tables[which], c.dc_pred);
                    if (got == 0) return false;
                    unsigned char *out = base + (size_t)y * 8 * c.w2 + (size_t)(i * c.unit_width + x * 8);
                    if (got == 2) {
                        const uint64_t px = 0x0101010101010101ull * dc_only_pixel(coeff[0]);
                        for (int row = 0; row < 8; row++) memcpy(out + (size_t)row * c.w2, &px, 8);
                    } else {
                        s.q.push(out, c.w2);
                    }
                }
        }
        if (--s.todo <= 0) {
            // (Within 64 bits of the window's end, the window holds the marker.)
            entropy_ahead(s.e, 64);
            refill_below<true>(s.e.r, 24);
            if (s.e.r.met_marker && s.e.marker >= 0xd0 && s.e.marker <= 0xd7) {
                reset_interval(s, s.e.after_marker);
            } else {
                // stb ends the scan here; the MCUs after this one stay zero.
                s.stopped = true;
                for (int k = 0; k < d.ncomp; k++) {
                    component &c = d.comp[k];
                    const int from = (i + 1) * c.unit_width;
                    if (from >= c.w2) continue;
                    unsigned char *base = band_base(c, band);
                    for (int r = 0; r < c.band_rows; r++) memset(base + (size_t)r * c.w2 + from, 0, (size_t)(c.w2 - from));
                }
                break;
            }
        }
    }
    s.q.flush();
    s.bands_done++;
    return true;
}

const unsigned char *plane_row(const component &c, int row) {
    return band_base(c, row / c.band_rows) + (size_t)(row % c.band_rows) * c.w2;
}

// Output row j from the bands at hand, as stb's resampler and colour
// conversion make it.
void emit_row(decoder &d, const idct_kernels &k, unsigned char *out) {
    const unsigned char *rows[3];
    for (int n = 0; n < d.ncomp; n++) {
        component &c = d.comp[n];
        const bool y_bot = c.ystep >= (c.vs >> 1);
        const unsigned char *near = plane_row(c, y_bot ? c.line1 : c.line0);
        const unsigned char *far = plane_row(c, y_bot ? c.line0 : c.line1);
        if (c.hs == 1 && c.vs == 1) {
            rows[n] = near;
        } else {
            if (c.hs == 1 && c.vs == 2)
                resample_v2(c.linebuf, near, far, c.w_lores);
            else if (c.hs == 2 && c.vs == 1)
                resample_h2(c.linebuf, near, c.w_lores);
            else if (c.hs == 2 && c.vs == 2)
                resample_hv2(c.linebuf, near, far, c.w_lores);
            else
                resample_generic(c.linebuf, near, c.w_lores, c.hs);
            rows[n] = c.linebuf;
        }
        if (++c.ystep >= c.vs) {
            c.ystep = 0;
            c.line0 = c.line1;
            if (++c.ypos < c.y) c.line1++;
        }
    }
    const int w = d.width;
    if (d.ncomp == 1) {
        const unsigned char *y = rows[0];
        for (int i = 0; i < w; i++) {
            const uint32_t v = y[i];
            const uint32_t px = v | v << 8 | v << 16 | 0xff000000u;
            memcpy(out + 4 * i, &px, 4);
        }
    } else if (d.rgb_ids == 3 || (d.app14_transform == 0 && !d.jfif)) {
        for (int i = 0; i < w; i++) {
            out[4 * i] = rows[0][i];
            out[4 * i + 1] = rows[1][i];
            out[4 * i + 2] = rows[2][i];
            out[4 * i + 3] = 255;
        }
    } else {
        k.ycbcr(out, rows[0], rows[1], rows[2], w);
    }
}

// The band output row j's components need last (rows below it come from
// the next band).
bool row_ready(const decoder &d, int bands_done) {
    for (int n = 0; n < d.ncomp; n++)
        if (d.comp[n].line1 / d.comp[n].band_rows >= bands_done) return false;
    return true;
}

// What stb does after the scan: true where it returns the image as
// decoded, false where it would read on (another scan, or a segment it
// processes) and stb is to decode the file itself.
bool scan_ends_decode(decoder &d, const entropy &e) {
    int m = e.r.has_marker ? e.marker : kNoMarker;
    if (m >= 0xd0 && m <= 0xd7) {
        d.pos = e.after_marker;
        m = get_marker(d);
    }
    if (m == 0xda || m == 0xdc || m == 0xdd || m == 0xdb || m == 0xc4 || m == 0xfe) return false;
    return !(m >= 0xe0 && m <= 0xef);
}


// ---- progressive files ----
//
// stb decodes every scan into the coefficients of the whole image, then,
// once it reaches EOI, dequantises them with the tables as they are then
// and runs the IDCT over every block; where the marker after a scan is one
// it cannot process (the end of a truncated file among them), it returns
// the image without that last step: its planes, and so the pixels, stay
// as if every sample were zero. This path decodes the scans as stb does,
// with its bit buffer rules, and makes the planes a band of block rows at a
// time from the coefficients as the output rows need them.

struct prog_scan {
    int n, order[3];
    int ss, se, ah, al;
};

// A progressive scan header, with stb's checks, and what stb's block
// decoders then refuse on the first block (an interleaved scan or a DC
// scan with AC terms); false for those, for tables the scan's blocks use
// and no DHT defined, and for a component twice.
bool read_prog_scan_header(decoder &d, prog_scan &ps) {
    const int length = get16(d);
    ps.n = get8(d);
    if (ps.n < 1 || ps.n > d.ncomp || length != 6 + 2 * ps.n) return false;
    bool seen[3] = {false, false, false};
    int hd[3], ha[3];
    for (int i = 0; i < ps.n; i++) {
        const int id = get8(d), q = get8(d);
        int which = 0;
        while (which < d.ncomp && d.comp[which].id != id) which++;
        if (which == d.ncomp || seen[which]) return false;
        seen[which] = true;
        hd[i] = q >> 4;
        ha[i] = q & 15;
        if (hd[i] > 3 || ha[i] > 3) return false;
        d.comp[which].hd = hd[i];
        d.comp[which].ha = ha[i];
        ps.order[i] = which;
    }
    ps.ss = get8(d);
    ps.se = get8(d);
    const int a = get8(d);
    ps.ah = a >> 4;
    ps.al = a & 15;
    if (ps.ss > 63 || ps.se > 63 || ps.ss > ps.se || ps.ah > 13 || ps.al > 13) return false;
    if (ps.ss == 0 ? ps.se != 0 : ps.n != 1) return false;
    for (int i = 0; i < ps.n; i++) {
        if (ps.ss == 0 && ps.ah == 0 && !d.dc_defined[hd[i]]) return false;
        if (ps.ss != 0 && !d.ac_defined[ha[i]]) return false;
    }
    return !d.over;
}

// The progressive block decoders read through one of two readers with
// the same few operations: stb's buffer over the window, with its checks
// (near the end of the data), or the 64-bit register (away from it), which
// keeps only stb's count of buffered bits.
struct careful_reader {
    bit_reader &e;
    void refill_below(int need) { ::refill_below<true>(e, need); }
    int bits() const { return e.bits; }
    uint32_t peek32() const { return ::peek32<true>(e); }
    void consume(int n) { ::consume(e, n); }
};

struct register_reader {
    fast_bits f;
    void refill_below(int need) { f.stb_refill_below(need); }
    int bits() const { return f.stb_bits; }
    uint32_t peek32() {
        f.fill();
        return f.top32();
    }
    void consume(int n) { f.take(n); }
};

// stb's Huffman decode (as decode_symbol).
template <class R>
inline int read_symbol(R &e, const huffman &h) {
    e.refill_below(16);
    const uint32_t window = e.peek32();
    int k = h.fast[window >> (32 - kFastBits)];
    if (k < 255) {
        const int s = h.size[k];
        if (s > e.bits()) return -1;
        e.consume(s);
        return h.values[k];
    }
    const uint32_t top = window >> 16;
    for (k = kFastBits + 1;; k++)
        if (top < h.maxcode[k]) break;
    if (k == 17 || k > e.bits()) return -1;
    const int index = (int)((window >> (32 - k)) & ((1u << k) - 1)) + h.delta[k];
    if (index < 0 || index >= 256) return -1;
    e.consume(k);
    return h.values[index];
}

template <class R>
inline int read_extend(R &e, int n) {
    e.refill_below(n);
    if (e.bits() < n) return 0;
    const uint32_t window = e.peek32();
    e.consume(n);
    return (int)(window >> (32 - n)) + (kExtendBias[n] & ((int)(window >> 31) - 1));
}

template <class R>
inline int get_bit(R &e) {
    e.refill_below(1);
    if (e.bits() < 1) return 0;
    const uint32_t top = e.peek32() >> 31;
    e.consume(1);
    return (int)top;
}

template <class R>
inline int get_bits(R &e, int n) {
    e.refill_below(n);
    if (e.bits() < n) return 0;
    const int value = (int)(e.peek32() >> (32 - n));
    e.consume(n);
    return value;
}

struct prog_state {
    decoder *d;
    entropy e;
    prog_scan ps;
    int eob_run;
    int todo;
    short *coeff[3];
    int coeff_w[3];
};

// stb's DC decode of a progressive scan.
template <class R>
bool prog_dc(prog_state &p, R &e, short *data, int which) {
    e.refill_below(16);
    if (p.ps.ah == 0) {
        zero_block(data);
        const int category = read_symbol(e, p.d->dc[p.d->comp[which].hd]);
        if (category < 0 || category > 15) return false;
        const int diff = category ? read_extend(e, category) : 0;
        int &pred = p.d->comp[which].dc_pred;
        if (!add_fits(pred, diff)) return false;
        const int dc = pred + diff;
        pred = dc;
        if (!product_fits_short(dc, 1 << p.ps.al)) return false;
        data[0] = (short)(dc * (1 << p.ps.al));
    } else if (get_bit(e)) {
        data[0] = (short)(data[0] + (short)(1 << p.ps.al));
    }
    return true;
}

inline void refine(short *coef, short bit) {
    if ((*coef & bit) == 0) *coef = (short)(*coef > 0 ? *coef + bit : *coef - bit);
}

// stb's AC decode of a progressive scan (first pass or refinement).
template <class R>
bool prog_ac(prog_state &p, R &e, short *data, int which) {
    const component &c = p.d->comp[which];
    const huffman &h = p.d->ac[c.ha];
    const int16_t *fac = p.d->fast_ac[c.ha];
    const int ss = p.ps.ss, se = p.ps.se;
    if (p.ps.ah == 0) {
        const int shift = p.ps.al;
        if (p.eob_run) {
            p.eob_run--;
            return true;
        }
        int k = ss;
        do {
            e.refill_below(16);
            const int r = fac[e.peek32() >> (32 - kFastBits)];
            if (r) {
                k += (r >> 4) & 15;
                const int s = r & 15;
                if (s > e.bits()) return false;
                e.consume(s);
                const int zig = kDezigzag[k++];
                data[zig] = (short)((r >> 8) * (1 << shift));
            } else {
                const int rs = read_symbol(e, h);
                if (rs < 0) return false;
                const int s = rs & 15, run = rs >> 4;
                if (s == 0) {
                    if (run < 15) {
                        p.eob_run = 1 << run;
                        if (run) p.eob_run += get_bits(e, run);
                        p.eob_run--;
                        break;
                    }
                    k += 16;
                } else {
                    k += run;
                    const int zig = kDezigzag[k++];
                    data[zig] = (short)(read_extend(e, s) * (1 << shift));
                }
            }
        } while (k <= se);
        return true;
    }
    const short bit = (short)(1 << p.ps.al);
    if (p.eob_run) {
        p.eob_run--;
        for (int k = ss; k <= se; k++) {
            short *coef = &data[kDezigzag[k]];
            if (*coef != 0 && get_bit(e)) refine(coef, bit);
        }
        return true;
    }
    int k = ss;
    do {
        const int rs = read_symbol(e, h);
        if (rs < 0) return false;
        int s = rs & 15, run = rs >> 4;
        if (s == 0) {
            if (run < 15) {
                p.eob_run = (1 << run) - 1;
                if (run) p.eob_run += get_bits(e, run);
                run = 64;  // the rest of the band: corrections only
            }
        } else {
            if (s != 1) return false;
            s = get_bit(e) ? bit : -bit;
        }
        while (k <= se) {
            short *coef = &data[kDezigzag[k++]];
            if (*coef != 0) {
                if (get_bit(e)) refine(coef, bit);
            } else {
                if (run == 0) {
                    *coef = (short)s;
                    break;
                }
                run--;
            }
        }
    } while (k <= se);
    return true;
}

// The bits a progressive block can take at most, with room to spare.
const uint64_t kMaxProgBlockBits = 4096;

bool prog_block(prog_state &p, short *data, int which) {
    // A block inside a run of empty first-pass AC blocks takes no bits.
    if (p.ps.ss != 0 && p.ps.ah == 0 && p.eob_run) {
        p.eob_run--;
        return true;
    }
    entropy_ahead(p.e, kMaxProgBlockBits);
    bit_reader &b = p.e.r;
    if (b.consumed + kMaxProgBlockBits <= b.end_bits) {
        register_reader r;
        r.f.buf = b.buf;
        r.f.pos = (size_t)(b.consumed >> 3);
        const int skip = (int)(b.consumed & 7);
        r.f.acc = load_be64(r.f.buf + r.f.pos) << skip;
        r.f.nb = 56 - skip;
        r.f.pos += 7;
        r.f.stb_bits = b.bits;
        const bool ok = p.ps.ss == 0 ? prog_dc(p, r, data, which) : prog_ac(p, r, data, which);
        b.consumed = (uint64_t)r.f.pos * 8 - (uint64_t)r.f.nb;
        b.bits = r.f.stb_bits;
        return ok;
    }
    bit_reader local = b;
    careful_reader r{local};
    const bool ok = p.ps.ss == 0 ? prog_dc(p, r, data, which) : prog_ac(p, r, data, which);
    b = local;
    return ok;
}

void prog_reset(prog_state &p, size_t at) {
    start_entropy(p.e, at);
    for (int i = 0; i < p.d->ncomp; i++) p.d->comp[i].dc_pred = 0;
    p.eob_run = 0;
    p.todo = p.d->restart_interval ? p.d->restart_interval : 0x7fffffff;
}

// After a block (lone component) or an MCU: false where stb ends the scan.
bool prog_restart_check(prog_state &p) {
    if (--p.todo > 0) return true;
    entropy_ahead(p.e, 64);
    refill_below<true>(p.e.r, 24);
    if (!(p.e.r.met_marker && p.e.marker >= 0xd0 && p.e.marker <= 0xd7)) return false;
    prog_reset(p, p.e.after_marker);
    return true;
}

// One scan's entropy data from d.pos: false where stb fails.
bool prog_decode_scan(prog_state &p) {
    decoder &d = *p.d;
    prog_reset(p, d.pos);
    if (p.ps.n == 1) {
        const int which = p.ps.order[0];
        const component &c = d.comp[which];
        const int w = (c.x + 7) >> 3, h = (c.y + 7) >> 3;
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                if (!prog_block(p, p.coeff[which] + 64 * ((size_t)i + (size_t)j * p.coeff_w[which]), which)) return false;
                if (!prog_restart_check(p)) return true;
            }
        return true;
    }
    for (int j = 0; j < d.mcu_y; j++)
        for (int i = 0; i < d.mcu_x; i++) {
            for (int n = 0; n < p.ps.n; n++) {
                const int which = p.ps.order[n];
                const component &c = d.comp[which];
                for (int y = 0; y < c.v; y++)
                    for (int x = 0; x < c.h; x++) {
                        const size_t x2 = (size_t)i * c.h + x, y2 = (size_t)j * c.v + y;
                        if (!prog_block(p, p.coeff[which] + 64 * (x2 + y2 * p.coeff_w[which]), which)) return false;
                    }
            }
            if (!prog_restart_check(p)) return true;
        }
    return true;
}

// Every scan and what comes between them, as stb reads them: 1 where stb
// reaches EOI (and finishes the image), 0 where it returns the image
// unfinished, -1 where stb fails or would read something this path leaves
// to it.
int prog_decode_scans(prog_state &p) {
    decoder &d = *p.d;
    int m = 0xda;
    for (;;) {
        if (m == 0xd9) return 1;
        if (m == 0xda) {
            if (!read_prog_scan_header(d, p.ps) || !prog_decode_scan(p)) return -1;
            while (!p.e.done) more_entropy(p.e);
            if (p.e.r.has_marker) {
                m = p.e.marker;
                d.pos = p.e.after_marker;
            } else {
                m = kNoMarker;
                d.pos = d.size;
            }
            if (m >= 0xd0 && m <= 0xd7) m = get_marker(d);
            continue;
        }
        if (m == 0xdc) return -1;
        if (m == 0xdd || m == 0xdb || m == 0xc4 || m == 0xfe || (m >= 0xe0 && m <= 0xef)) {
            if (!process_marker(d, m)) return -1;
            m = get_marker(d);
            continue;
        }
        return 0;
    }
}

// A band of 8 plane rows of a component from its coefficients: dequantised
// with the final tables and through the IDCT, or zero when unfinished.
void prog_band(prog_state &p, idct_queue &q, int which, int band, bool finished) {
    component &c = p.d->comp[which];
    unsigned char *base = band_base(c, band);
    if (!finished) {
        memset(base, 0, (size_t)8 * c.w2);
        return;
    }
    const uint16_t *dq = p.d->dequant[c.tq];
    __m128i steps[8];
    for (int i = 0; i < 8; i++) steps[i] = _mm_loadu_si128((const __m128i *)(dq + 8 * i));
    const int w = (c.x + 7) >> 3;
    const short *row = p.coeff[which] + 64 * (size_t)band * p.coeff_w[which];
    for (int i = 0; i < w; i++) {
        short *out = q.next();
        for (int k = 0; k < 8; k++)
            _mm_store_si128((__m128i *)(out + 8 * k),
                            _mm_mullo_epi16(_mm_load_si128((const __m128i *)(row + 64 * i + 8 * k)), steps[k]));
        q.push(base + (size_t)i * 8, c.w2);
    }
    q.flush();
}

struct buffers {
    unsigned char *out = nullptr, *ring = nullptr, *segment = nullptr;
    short *coeff[3] = {nullptr, nullptr, nullptr};
    ~buffers() {
        large_free(out);
        large_free(ring);
        large_free(segment);
        for (short *c : coeff) large_free(c);
    }
};

unsigned char *decode_progressive(decoder &d, const idct_kernels &kernels, buffers &b) {
    prog_state p;
    p.d = &d;
    p.e.buf = b.segment;
    p.e.d = &d;
    for (int n = 0; n < d.ncomp; n++) {
        const component &c = d.comp[n];
        p.coeff_w[n] = c.w2 / 8;
        b.coeff[n] = (short *)large_calloc((size_t)c.w2 * (size_t)(d.mcu_y * c.v * 8) * sizeof(short));
        if (b.coeff[n] == nullptr) return nullptr;
        p.coeff[n] = b.coeff[n];
    }
    const int scans = prog_decode_scans(p);
    if (scans < 0) return nullptr;
    idct_queue q;
    q.pending = 0;
    q.k = kernels;
    int bands_done[3] = {0, 0, 0};
    const size_t row_bytes = (size_t)d.width * 4;
    for (int row = 0; row < d.height; row++) {
        for (int n = 0; n < d.ncomp; n++)
            while (d.comp[n].line1 / 8 >= bands_done[n]) prog_band(p, q, n, bands_done[n]++, scans == 1);
        emit_row(d, kernels, b.out + (size_t)row * row_bytes);
    }
    unsigned char *result = b.out;
    b.out = nullptr;
    return result;
}

unsigned char *decode(decoder &d, const idct_kernels &kernels) {
    buffers b;
    // The bands and line buffers of the components, in one block.
    size_t ring_bytes = 0;
    for (int n = 0; n < d.ncomp; n++) {
        component &c = d.comp[n];
        c.band_rows = d.ncomp == 1 || d.progressive ? 8 : c.v * 8;
        c.unit_width = d.ncomp == 1 ? 8 : c.h * 8;
        ring_bytes += (size_t)3 * c.band_rows * c.w2 + (size_t)d.width + 64;
    }
    b.ring = (unsigned char *)large_malloc(ring_bytes);
    b.segment = (unsigned char *)large_malloc(kWindow + kZeroTail + 8);
    b.out = (unsigned char *)large_malloc((size_t)d.width * d.height * 4);
    if (!b.ring || !b.segment || !b.out) return nullptr;
    unsigned char *at = b.ring;
    for (int n = 0; n < d.ncomp; n++) {
        component &c = d.comp[n];
        c.ring = at;
        at += (size_t)3 * c.band_rows * c.w2;
        c.linebuf = at;
        at += (size_t)d.width + 64;
        c.hs = d.h_max / c.h;
        c.vs = d.v_max / c.v;
        c.ystep = c.vs >> 1;
        c.w_lores = (d.width + c.hs - 1) / c.hs;
        c.ypos = 0;
        c.line0 = c.line1 = 0;
    }

    if (d.progressive) return decode_progressive(d, kernels, b);

    scan_state s;
    s.d = &d;
    s.e.buf = b.segment;
    s.e.d = &d;
    s.q.pending = 0;
    s.q.k = kernels;
    s.stopped = false;
    s.bands_done = 0;
    if (d.ncomp == 1) {
        s.units_per_band = (d.comp[0].x + 7) >> 3;
        s.bands_total = (d.comp[0].y + 7) >> 3;
    } else {
        s.units_per_band = d.mcu_x;
        s.bands_total = d.mcu_y;
    }
    bool built[4] = {false, false, false, false};
    for (int n = 0; n < d.ncomp; n++) {
        const component &c = d.comp[n];
        if (!built[c.ha]) build_ac_lookup(d.ac_lookup[c.ha], d.ac[c.ha]);
        built[c.ha] = true;
        const int q = d.dequant[c.tq][0];
        s.tables[n] = {&d.dc[c.hd], &d.ac[c.ha], d.fast_ac[c.ha], d.dequant[c.tq], d.ac_lookup[c.ha],
                       q ? SHRT_MIN / q : INT_MIN, q ? SHRT_MAX / q : INT_MAX};
    }
    reset_interval(s, d.pos);

    const size_t row_bytes = (size_t)d.width * 4;
    int row = 0;
    while (row < d.height) {
        if (!row_ready(d, s.bands_done)) {
            if (!decode_band(s)) return nullptr;
            continue;
        }
        emit_row(d, kernels, b.out + (size_t)row * row_bytes);
        row++;
    }
    // Bands stb decodes below the last row the resampler reads still take
    // their bits; the scan's end depends on them.
    while (s.bands_done < s.bands_total)
        if (!decode_band(s)) return nullptr;
    while (!s.e.done) more_entropy(s.e);
    if (!scan_ends_decode(d, s.e)) return nullptr;
    unsigned char *result = b.out;
    b.out = nullptr;
    return result;
}

}  // namespace

void jpeg_fast_set_simd(jpeg_simd_level level) noexcept {
    s_requested_level = level;
}

jpeg_simd_level jpeg_fast_simd() noexcept {
    const jpeg_simd_level best = best_level();
    if (s_requested_level == JPEG_SIMD_BEST || s_requested_level > best) return best;
    return s_requested_level;
}

void jpeg_fast_ycbcr_row(unsigned char *out, const unsigned char *y, const unsigned char *cb, const unsigned char *cr,
                         int count) noexcept {
    kernels_for(jpeg_fast_simd()).ycbcr(out, y, cb, cr, count);
}

void jpeg_fast_idct(const short *coeff, unsigned char *out) noexcept {
    alignas(32) short a[64], b[64];
    memcpy(a, coeff, sizeof a);
    memcpy(b, coeff, sizeof b);
    const idct_kernels k = kernels_for(jpeg_fast_simd());
    if (k.pairs) {
        unsigned char other[64];
        k.pair(a, out, 8, b, other, 8);
        // Both lanes must agree; a difference shows as a wrong first byte.
        if (memcmp(out, other, 64) != 0) out[0] ^= 0xff;
    } else {
        k.one(a, out, 8);
    }
}

unsigned char jpeg_fast_dc_only_pixel(short dc) noexcept {
    return dc_only_pixel(dc);
}

unsigned char *jpeg_fast_decode(const unsigned char *bytes, size_t size, int *width, int *height,
                                int *channels_in_file) noexcept {
    if (size < 2 || bytes[0] != 0xff || bytes[1] != 0xd8) return nullptr;
    decoder *d = (decoder *)large_calloc(sizeof(decoder));
    if (d == nullptr) return nullptr;
    d->bytes = bytes;
    d->size = size;
    unsigned char *pixels = read_headers(*d) ? decode(*d, kernels_for(jpeg_fast_simd())) : nullptr;
    if (pixels) {
        *width = d->width;
        *height = d->height;
        if (channels_in_file) *channels_in_file = d->ncomp;
    }
    large_free(d);
    return pixels;
}
