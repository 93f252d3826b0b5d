/*
 * Builds image files in memory, byte by byte, as test input: intact pictures, cut and damaged
 * ones, and small files in many variants of the common formats. Small helpers append integers in
 * either byte order and compute checksums; the writers for each format use them to fill a Bytes,
 * and the public functions gather the results into named lists. Some files come from stb's writer
 * instead, by way of a temporary file. The pictures and made-up values come from fixed arguments
 * and formulas. Where a reader needs sizes, checksums or tables ahead of the data, the writers
 * follow that order, so steps cannot be swapped freely.
 */
#include "hostile_files.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Only the low 16 bits are written and higher ones are dropped: 0x0128 becomes 28 01.
void put16le(Bytes &b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void put32le(Bytes &b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void put16be(Bytes &b, uint32_t v) {
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}
// High half first, the reverse of put32le. PNG, JPEG, PSD and PIC fields use this order; BMP, GIF
// and TGA use the other.
void put32be(Bytes &b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void append(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
}

// The CRC-32 that PNG requires, worked out bit by bit without a table, which is fast enough for
// files this small.
uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only for set bits, without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const Bytes &data) {
    // a starts at 1, so empty data gives the checksum 1, not 0.
    uint32_t a = 1, b = 0;
    for (uint8_t v : data) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) blocks.
Bytes zlib_stored(const Bytes &data) {
    Bytes z = {0x78, 0x01};
    size_t at = 0;
    // The body runs at least once, so empty data still gets a final block of length 0. A stored
    // block holds at most 65535 bytes: 70000 bytes become one of 65535 with flag 0 and one of 4465
    // with flag 1.
    do {
        const size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
        z.push_back(at + n == data.size() ? 1 : 0);
        put16le(z, (uint32_t)n);
        // Deflate stores the length a second time with its bits inverted, and decoders reject the
        // block if the two disagree.
        put16le(z, (uint32_t)(~n & 0xFFFF));
        z.insert(z.end(), data.begin() + at, data.begin() + at + n);
        at += n;
    } while (at < data.size());
    // The checksum covers the plain data, not the block headers, and is big-endian although the
    // block lengths are little-endian.
    put32be(z, adler32(data));
    return z;
}

// The length counts the data alone, while the CRC covers the type and the data. type must have at
// least four characters. With bad_crc the lowest bit is flipped, so the stored value is certain to
// be wrong.
void png_chunk(Bytes &png, const char *type, const Bytes &data, bool bad_crc = false) {
    put32be(png, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32be(png, crc32(body.data(), body.size()) ^ (bad_crc ? 1u : 0u));
}

// Each switch causes one departure from a plain file in png_file. The defaults leave the file as
// it is.
struct PngOptions {
    bool bad_crc = false;
    bool empty_idat_first = false;
    bool reserved_block = false;
};

// A PNG of the given raw scanlines (filter byte 0 added to each row).
Bytes png_file(uint32_t w, uint32_t h, int depth, int colour_type, const Bytes &pixels, int row_bytes,
               const std::vector<std::pair<std::string, Bytes>> &before_idat, PngOptions opt = PngOptions()) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.push_back((uint8_t)depth);
    ihdr.push_back((uint8_t)colour_type);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    png_chunk(png, "IHDR", ihdr);
    for (auto &chunk : before_idat) png_chunk(png, chunk.first.c_str(), chunk.second);
    Bytes raw;
    // Only whole rows are taken. With no pixels the loop does not run and the image data is an
    // empty stream, which is how a huge size is declared in a tiny file. row_bytes must be above
    // 0, or the loop would not advance.
    for (size_t at = 0; at + row_bytes <= pixels.size(); at += row_bytes) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + at, pixels.begin() + at + row_bytes);
    }
    Bytes z = zlib_stored(raw);
    // z[2] is the header of the first block, after the two zlib header bytes. Changing it before
    // the chunk is written keeps the chunk's CRC right, so a reader gets as far as the block
    // itself.
    if (opt.reserved_block) z[2] = 0x07;  // BFINAL with block type 3, which is reserved
    // PNG joins the data of consecutive IDAT chunks, so an empty one in front does not change the
    // picture.
    if (opt.empty_idat_first) png_chunk(png, "IDAT", {});
    png_chunk(png, "IDAT", z, opt.bad_crc);
    png_chunk(png, "IEND", {});
    return png;
}

// BMP file and info headers (40-byte info header).
void bmp_headers(Bytes &b, int w, int h, int bits, int compression, int colours, uint32_t data_size) {
    // Pixel data starts after the 14-byte file header, the 40-byte info header and 4 bytes per
    // palette entry: 62 for two colours.
    const uint32_t offset = 14 + 40 + 4 * colours;
    append(b, "BM");
    put32le(b, offset + data_size);
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, (uint32_t)w);
    put32le(b, (uint32_t)h);
    put16le(b, 1);
    put16le(b, (uint32_t)bits);
    put32le(b, (uint32_t)compression);
    put32le(b, data_size);
    put32le(b, 2835);
    put32le(b, 2835);
    put32le(b, (uint32_t)colours);
    put32le(b, 0);
}

// An 8-bit BMP with a palette of `colours` entries.
Bytes bmp_palette_file(int32_t w, int32_t h, int colours, const Bytes &indices) {
    // Rows are padded to a multiple of 4 bytes: 9 pixels take 12, 16 take 16.
    const int row = (w + 3) & ~3;
    Bytes b;
    bmp_headers(b, w, h, 8, 0, colours, (uint32_t)(row * h));
    // Entries are stored as blue, green, red and a zero byte. Entry 3 is blue 120, green 110, red
    // 150.
    for (int i = 0; i < colours; i++) {
        b.push_back((uint8_t)(40 * i));
        b.push_back((uint8_t)(200 - 30 * i));
        b.push_back((uint8_t)(90 + 20 * i));
        b.push_back(0);
    }
    // The height is positive, which in a BMP means the bottom row comes first, so the first row of
    // indices becomes the bottom row of the picture.
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < row; x++) b.push_back(x < w ? indices[(size_t)y * w + x] : 0);
    }
    return b;
}


// A GIF with a 4-colour table; LZW codes stay 3 bits wide because a clear
// code precedes every second index.
const Bytes kGifColours = {230, 40, 40, 40, 160, 60, 30, 60, 200, 250, 250, 250};

// The indices must be 0 to 3, since 4 and 5 are the clear and end codes. colours must hold 12
// bytes, red, green and blue for each of four entries.
Bytes gif_file(uint16_t w, uint16_t h, const Bytes &indices, const Bytes &colours = kGifColours) {
    Bytes g;
    append(g, "GIF89a");
    put16le(g, w);
    put16le(g, h);
    // The top bit announces a global colour table, and the low bits, 1, give its size as 2 to the
    // power 1 + 1, so 4 entries.
    g.push_back(0x81);
    g.push_back(0);
    g.push_back(0);
    g.insert(g.end(), colours.begin(), colours.end());
    g.push_back(',');
    put16le(g, 0);
    put16le(g, 0);
    put16le(g, w);
    put16le(g, h);
    g.push_back(0);
    // The minimum code size. Codes start one bit wider, at 3 bits.
    g.push_back(2);
    Bytes codes;
    uint32_t bits = 0;
    int nbits = 0;
    // GIF packs codes from the lowest bit up. Codes 4, 1 and 2 add up to 4 + 8 + 128 = 140, so the
    // byte 0x8C goes out and one bit is held back.
    auto emit = [&](uint32_t code) {
        bits |= code << nbits;
        nbits += 3;
        while (nbits >= 8) {
            codes.push_back((uint8_t)bits);
            bits >>= 8;
            nbits -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); i++) {
        // After a clear the first index adds no table entry and the second adds entry 6. Codes
        // would widen only once entry 7 was in use, so the fixed 3 bits in emit stay correct.
        if (i % 2 == 0) emit(4);
        emit(indices[i]);
    }
    emit(5);
    // The leftover bits go out as a last byte with zeros above them. Without it the end code could
    // be lost.
    if (nbits) codes.push_back((uint8_t)bits);
    // Data goes out in sub-blocks of at most 255 bytes, each led by its length. The zero after the
    // loop ends the chain.
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t n = codes.size() - at < 255 ? codes.size() - at : 255;
        g.push_back((uint8_t)n);
        g.insert(g.end(), codes.begin() + at, codes.begin() + at + n);
    }
    g.push_back(0);
    g.push_back(';');
    return g;
}

// An uncompressed 3-channel 8-bit PSD (planar channel data).
Bytes psd_file(uint32_t w, uint32_t h, const Image *img) {
    Bytes p;
    append(p, "8BPS");
    put16be(p, 1);
    for (int i = 0; i < 6; i++) p.push_back(0);
    put16be(p, 3);
    // The height comes before the width, unlike in the other formats here except JPEG and HDR.
    put32be(p, h);
    put32be(p, w);
    put16be(p, 8);
    put16be(p, 3);
    // Three zero lengths: the colour mode data, image resources and layer sections are present but
    // empty.
    put32be(p, 0);
    put32be(p, 0);
    put32be(p, 0);
    // Compression 0, raw data. psd_rle_file changes the last byte of this field, so it has to stay
    // the final thing written before the pixels.
    put16be(p, 0);
    if (img) {
        for (int c = 0; c < 3; c++) {
            for (size_t i = 0; i < (size_t)w * h; i++) p.push_back(img->px[4 * i + c]);
        }
    }
    return p;
}

// A Softimage PIC with one uncompressed RGB packet.
Bytes pic_file(uint16_t w, uint16_t h, const Image &img) {
    Bytes p = {0x53, 0x80, 0xF6, 0x34};
    // Brings the "PICT" id to offset 88, after the 4 bytes of the magic number.
    for (int i = 0; i < 84; i++) p.push_back(0);
    append(p, "PICT");
    put16be(p, w);
    put16be(p, h);
    put32be(p, 0x3F800000);  // ratio 1.0
    put16be(p, 3);
    put16be(p, 0);
    p.push_back(0);     // not chained
    p.push_back(8);     // 8 bits
    p.push_back(0);     // uncompressed
    p.push_back(0xE0);  // red, green, blue
    for (size_t i = 0; i < (size_t)w * h; i++) {
        for (int c = 0; c < 3; c++) p.push_back(img.px[4 * i + c]);
    }
    return p;
}

Bytes pnm_file(int w, int h, const Image &img) {
    Bytes p;
    // Exactly one whitespace character may follow the 255. The next byte is already pixel data.
    append(p, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    for (size_t i = 0; i < (size_t)w * h; i++) {
        for (int c = 0; c < 3; c++) p.push_back(img.px[4 * i + c]);
    }
    return p;
}

// A flat (not run-length coded) Radiance HDR file.
Bytes hdr_file(const std::string &size_line, const Image *img) {
    Bytes p;
    append(p, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + size_line + "\n");
    if (img) {
        for (size_t i = 0; i < img->px.size() / 4; i++) {
            // Mantissas with exponent 128 (scale 1/256): value = byte / 256.
            p.push_back(img->px[4 * i]);
            p.push_back(img->px[4 * i + 1]);
            p.push_back(img->px[4 * i + 2]);
            p.push_back(128);
        }
    }
    return p;
}

Bytes with_stb(const Image &img, const std::string &format) {
    TempDir tmp;
    const std::string path = tmp.path("f." + format);
    // The format serves as both the file extension and the encoder choice. The file is read back
    // while tmp is still in scope.
    write_with_stb(path, img, format);
    return read_bytes(path);
}

}  // namespace

// The picture behind the intact files. The GIF is the exception: its indices are made up in
// hostile_files.
Image hostile_picture() {
    return noisy_image(16, 12, 11);
}

std::vector<HostileFile> hostile_files() {
    const Image pic = hostile_picture();
    const int w = pic.width, h = pic.height;
    Bytes rgb;
    // Takes three bytes out of each four, leaving out alpha.
    for (size_t i = 0; i < pic.px.size(); i += 4) rgb.insert(rgb.end(), &pic.px[i], &pic.px[i] + 3);
    Bytes indices((size_t)w * h);
    // Gives 0, 1, 2, 0, 1, 3 and so on, within the four colours that gif_file allows.
    for (size_t i = 0; i < indices.size(); i++) indices[i] = (uint8_t)((i * 7 / 5) % 4);

    std::vector<HostileFile> files = {
        {"intact.png", "", with_stb(pic, "png")},
        {"intact.jpg", "", with_stb(pic, "jpg")},
        {"intact.bmp", "", with_stb(pic, "bmp")},
        {"intact.tga", "", with_stb(pic, "tga")},
        {"intact.gif", "", gif_file((uint16_t)w, (uint16_t)h, indices)},
        {"intact.psd", "", psd_file(w, h, &pic)},
        {"intact.pic", "", pic_file((uint16_t)w, (uint16_t)h, pic)},
        {"intact.ppm", "", pnm_file(w, h, pic)},
        {"intact.hdr", "", hdr_file("-Y " + std::to_string(h) + " +X " + std::to_string(w), &pic)},
    };
    // Taken before the loop, since the loop appends to the same list and would otherwise go on to
    // cut its own results.
    const size_t intact_count = files.size();
    for (size_t i = 0; i < intact_count; i++) {
        // A copy, not a reference: push_back may move the list's storage, which would leave a
        // reference dangling.
        const HostileFile intact = files[i];
        const std::string ext = intact.name.substr(intact.name.find('.'));
        const size_t n = intact.bytes.size();
        // From just past the start to a single missing byte. The PPM has 13 header bytes and 576
        // pixel bytes, 589 in all, and is cut to 20, 147, 294, 531 and 588. Each intact file must
        // have at least 20 bytes.
        for (size_t cut : {(size_t)20, n / 4, n / 2, n - n / 10, n - 1}) {
            files.push_back({"cut" + std::to_string(cut) + ext, intact.name,
                             Bytes(intact.bytes.begin(), intact.bytes.begin() + cut)});
        }
    }

    Bytes past_palette = indices;
    // Every seventh index is 200, far past the two-entry palettes used below. The others, 0 and 1,
    // are valid.
    for (size_t i = 0; i < past_palette.size(); i++) past_palette[i] = (uint8_t)(i % 7 == 0 ? 200 : i % 2);
    const Bytes plte = {255, 0, 0, 0, 0, 255};
    // Where the second field is a name, it is that of the intact file showing the same picture.
    // The zero and huge sizes have no pixel data behind them, so a reader learns of them from the
    // header alone. The small lambdas set one option and leave the rest at their defaults.
    std::vector<HostileFile> damaged = {
        {"zero-width.bmp", "", bmp_header(0, 4)},
        {"zero-height.bmp", "", bmp_header(4, 0)},
        {"zero-width.gif", "", gif_file(0, 4, {})},
        {"zero-height.gif", "", gif_file(4, 0, {})},
        {"zero-width.psd", "", psd_file(0, 4, nullptr)},
        {"zero-height.psd", "", psd_file(4, 0, nullptr)},
        {"zero-width.hdr", "", hdr_file("-Y 4 +X 0", nullptr)},
        {"zero-height.hdr", "", hdr_file("-Y 0 +X 4", nullptr)},
        {"past-palette.png", "", png_file(w, h, 8, 3, past_palette, w, {{"PLTE", plte}})},
        {"past-palette.bmp", "", bmp_palette_file(w, h, 2, past_palette)},
        {"bad-crc.png", "intact.png", png_file(w, h, 8, 2, rgb, 3 * w, {}, [] { PngOptions o; o.bad_crc = true; return o; }())},
        {"empty-idat.png", "intact.png", png_file(w, h, 8, 2, rgb, 3 * w, {}, [] { PngOptions o; o.empty_idat_first = true; return o; }())},
        {"reserved-block.png", "", png_file(w, h, 8, 2, rgb, 3 * w, {}, [] { PngOptions o; o.reserved_block = true; return o; }())},
        {"trailer-first.gif", "", trailer_first_gif()},
        {"huge.png", "", png_file(0x7FFFFFFF, 0x7FFFFFFF, 8, 2, {}, 1, {})},
        {"huge.bmp", "", bmp_header(1 << 25, 1 << 25)},
        {"huge.gif", "", gif_file(65535, 65535, {})},
        {"huge.psd", "", psd_file(1u << 30, 1u << 30, nullptr)},
        {"huge.hdr", "", hdr_file("-Y 30000000 +X 30000000", nullptr)},
        {"huge.ppm", "", {'P', '6', '\n', '9', '9', '9', '9', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '9', '9', '9', '9', '\n', '2', '5', '5', '\n'}},
        {"empty.png", "", {}},
        {"text.png", "", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}},
    };
    // Added after the cutting loop, so the damaged files are not cut as well.
    files.insert(files.end(), damaged.begin(), damaged.end());
    return files;
}

// ---- one small file of each format variant ------------------------------

namespace {

// Packed rows of `channels` bytes per pixel, from an RGBA picture: 1 = grey
// (the red channel), 3 = RGB, 4 = RGBA.
Bytes packed(const Image &img, int channels) {
    Bytes out;
    for (size_t i = 0; i < img.px.size(); i += 4) {
        if (channels == 1) out.push_back(img.px[i]);
        else out.insert(out.end(), &img.px[i], &img.px[i] + channels);
    }
    return out;
}

// PNG scanlines, each led by filter byte 0; Adam7 passes when interlaced.
Bytes png_scanlines(int w, int h, int bytes_per_pixel, const Bytes &pixels, bool interlaced) {
    // Each pass is given as first column, first row, column step and row step. kWhole describes a
    // plain picture as a single pass, so both cases share the loops below.
    static const int kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int kWhole[1][4] = {{0, 0, 1, 1}};
    const int (*passes)[4] = interlaced ? kAdam7 : kWhole;
    Bytes raw;
    for (int p = 0; p < (interlaced ? 7 : 1); p++) {
        const int x0 = passes[p][0], y0 = passes[p][1], dx = passes[p][2], dy = passes[p][3];
        // A pass without columns must leave out its filter bytes too, because PNG omits empty
        // passes entirely. One without rows needs no check, as the y loop does not run. At 9 x 6
        // the first pass takes columns 0 and 8 of row 0: one filter byte and two pixels.
        if (x0 >= w) continue;
        for (int y = y0; y < h; y += dy) {
            raw.push_back(0);
            for (int x = x0; x < w; x += dx) {
                const size_t at = ((size_t)y * w + x) * bytes_per_pixel;
                raw.insert(raw.end(), pixels.begin() + at, pixels.begin() + at + bytes_per_pixel);
            }
        }
    }
    return raw;
}

// A PNG with compressed image data.
Bytes png_variant(int w, int h, int depth, int colour_type, int bytes_per_pixel, const Bytes &pixels,
                  bool interlaced, const std::vector<std::pair<std::string, Bytes>> &before_idat = {}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32be(ihdr, (uint32_t)w);
    put32be(ihdr, (uint32_t)h);
    ihdr.push_back((uint8_t)depth);
    ihdr.push_back((uint8_t)colour_type);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(interlaced ? 1 : 0);
    png_chunk(png, "IHDR", ihdr);
    for (auto &chunk : before_idat) png_chunk(png, chunk.first.c_str(), chunk.second);
    png_chunk(png, "IDAT", zlib_compress(png_scanlines(w, h, bytes_per_pixel, pixels, interlaced)));
    png_chunk(png, "IEND", {});
    return png;
}

// MSB-first bits with JPEG's byte stuffing.
struct jpeg_bits {
    Bytes &out;
    uint32_t bits = 0;
    int count = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back((uint8_t)bits);
                // In JPEG scan data FF starts a marker. A zero after it tells the reader that it
                // is an ordinary byte.
                if (bits == 0xFF) out.push_back(0);
                bits = 0;
                count = 0;
            }
        }
    }
    // Pads the last byte with ones, as JPEG asks, and writes nothing when no bits are held.
    void flush() {
        while (count != 0) put(1, 1);
    }
};

// The JPEG category of a value, the number of bits in its absolute value: 0 gives 0, and 5 and -5
// both give 3.
int bit_length(int v) {
    int n = 0;
    for (v = v < 0 ? -v : v; v; v >>= 1) n++;
    return n;
}

// A value of category n: its own bits when positive, v - 1 when negative.
uint32_t magnitude_bits(int v, int n) {
    // For n = 3, 5 is stored as 101 and -5 as -5 + 7 = 2, so 010. The leading bit thus tells the
    // sign. Category 0 gives no bits at all.
    return (uint32_t)(v < 0 ? v + (1 << n) - 1 : v);
}

// A progressive colour JPEG: a DC scan of all three components, then one
// AC scan (coefficients 1 to 63) per component. The coefficients are made
// up (the picture does not matter), quantisation is 1, and the Huffman
// tables give every DC category a 4-bit code and every AC symbol an 8-bit one.
Bytes progressive_jpeg(int w, int h) {
    const int blocks_x = (w + 7) / 8, blocks_y = (h + 7) / 8, blocks = blocks_x * blocks_y;
    // DC values lie within -200 and 200, so a difference is at most 400, which is category 9 and
    // covered by the 12 DC codes. AC values lie within -15 and 15, at most category 4, and are
    // nonzero at no more than every fifth position, which leaves runs of zeros to code.
    auto coefficient = [](int c, int b, int k) {
        if (k == 0) return (b * 37 + c * 53) % 401 - 200;
        return (k * 7 + b + c) % 5 == 0 ? (k * 13 + c * 5 + b) % 31 - 15 : 0;
    };
    Bytes j = {0xFF, 0xD8};
    auto marker = [&](uint8_t type, const Bytes &body) {
        j.push_back(0xFF);
        j.push_back(type);
        // A segment's length counts its own two bytes, but not the marker.
        put16be(j, (uint32_t)body.size() + 2);
        j.insert(j.end(), body.begin(), body.end());
    };
    // The leading 0 selects 8-bit entries and table 0. The 64 ones after it leave the coefficients
    // unscaled.
    Bytes dqt(65, 1);
    dqt[0] = 0;
    marker(0xDB, dqt);
    Bytes sof = {8};
    put16be(sof, (uint32_t)h);
    put16be(sof, (uint32_t)w);
    sof.push_back(3);
    // Component id, sampling 1 x 1, quantisation table 0. With equal sampling each component has
    // the same number of blocks, which lets the DC and AC scans loop over the same count.
    for (uint8_t c = 1; c <= 3; c++) sof.insert(sof.end(), {c, 0x11, 0});
    marker(0xC2, sof);
    // 0x00 ends a block and 0xF0 stands for 16 zeros. With the 160 pairs of run and size that
    // makes 162 symbols, which fit in 8 bits and leave the all-ones code unused, as JPEG demands.
    Bytes ac_symbols = {0x00, 0xF0};
    for (int run = 0; run < 16; run++)
        for (int size = 1; size <= 10; size++) ac_symbols.push_back((uint8_t)(run << 4 | size));
    Bytes dht = {0x00};
    // With one code length in use, codes are numbered in symbol order from 0, so the 4-bit code of
    // category n is n itself. The DC scan depends on this.
    for (int len = 1; len <= 16; len++) dht.push_back(len == 4 ? 12 : 0);
    for (uint8_t s = 0; s < 12; s++) dht.push_back(s);
    dht.push_back(0x10);
    for (int len = 1; len <= 16; len++) dht.push_back(len == 8 ? (uint8_t)ac_symbols.size() : 0);
    dht.insert(dht.end(), ac_symbols.begin(), ac_symbols.end());
    marker(0xC4, dht);
    // The position in the table is the code, for the same reason. The order of ac_symbols must
    // therefore match what was written to the table.
    auto ac_code = [&](uint8_t symbol) {
        for (size_t i = 0; i < ac_symbols.size(); i++)
            if (ac_symbols[i] == symbol) return (uint32_t)i;
        abort();
    };

    marker(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
    {
        jpeg_bits bits{j};
        int predictor[3] = {0, 0, 0};
        for (int b = 0; b < blocks; b++) {
            for (int c = 0; c < 3; c++) {
                // DC values are coded as the difference from the previous block of the same
                // component. The first is -200: category 8, then -200 + 255 = 55 in 8 bits.
                const int diff = coefficient(c, b, 0) - predictor[c];
                predictor[c] = coefficient(c, b, 0);
                const int n = bit_length(diff);
                bits.put((uint32_t)n, 4);
                bits.put(magnitude_bits(diff, n), n);
            }
        }
        bits.flush();
    }
    for (int c = 0; c < 3; c++) {
        // A progressive AC scan may hold only one component, hence three scans. 1 and 63 are the
        // first and last coefficient.
        marker(0xDA, {1, (uint8_t)(c + 1), 0x00, 1, 63, 0});
        jpeg_bits bits{j};
        for (int b = 0; b < blocks; b++) {
            int run = 0;
            for (int k = 1; k < 64; k++) {
                const int v = coefficient(c, b, k);
                if (v == 0) {
                    run++;
                    continue;
                }
                // A symbol holds a run of at most 15 zeros, so longer runs are first reduced by 16
                // at a time: 20 zeros become one 0xF0 and a run of 4. Zeros at the end of a block
                // do not get here and are covered by the end-of-block code.
                for (; run > 15; run -= 16) bits.put(ac_code(0xF0), 8);
                const int n = bit_length(v);
                // In the first block of the first component, four zeros come before the -12 at k =
                // 5, so the symbol is 0x44, followed by -12 + 15 = 3 in 4 bits.
                bits.put(ac_code((uint8_t)(run << 4 | n)), 8);
                bits.put(magnitude_bits(v, n), n);
                run = 0;
            }
            // Written only when zeros remain. A block whose last coefficient is nonzero is already
            // complete, and an extra code would be read as part of the next block.
            if (run > 0) bits.put(ac_code(0x00), 8);
        }
        bits.flush();
    }
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// A 24-bit BMP, rows bottom-up, padded to 4 bytes.
Bytes bmp24_file(const Image &img) {
    // 9 pixels take 27 bytes, so the row is padded to 28.
    const int row = (img.width * 3 + 3) & ~3;
    Bytes b;
    bmp_headers(b, img.width, img.height, 24, 0, 0, (uint32_t)(row * img.height));
    for (int y = img.height - 1; y >= 0; y--) {
        for (int x = 0; x < img.width; x++) {
            const Rgba p = img.at(x, y);
            b.insert(b.end(), {p.b, p.g, p.r});
        }
        for (int x = img.width * 3; x < row; x++) b.push_back(0);
    }
    return b;
}

// An RLE8 BMP (which stb does not decode): runs of one index per row.
Bytes bmp_rle8_file(int w, int h, const Bytes &indices) {
    Bytes data;
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) data.insert(data.end(), {1, indices[(size_t)y * w + x]});
        data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 1});
    Bytes b;
    bmp_headers(b, w, h, 8, 1, 4, (uint32_t)data.size());
    for (int i = 0; i < 4; i++) b.insert(b.end(), {(uint8_t)(60 * i), (uint8_t)(250 - 50 * i), 90, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Run-length packets of `unit`-byte values: TGA style (header bit 7 for a
// run, count - 1 in the low bits, at most 128 per packet).
Bytes tga_rle(const Bytes &values, size_t unit) {
    Bytes out;
    const size_t n = values.size() / unit;
    auto same = [&](size_t a, size_t b) {
        return memcmp(&values[a * unit], &values[b * unit], unit) == 0;
    };
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && run < 128 && same(i, i + run)) run++;
        if (run > 1) {
            out.push_back((uint8_t)(0x80 | (run - 1)));
            out.insert(out.end(), &values[i * unit], &values[i * unit] + unit);
            i += run;
            continue;
        }
        // A literal packet stops before the next pair of equal values, so that the pair starts a
        // run: A A A B C C becomes 82 A, 00 B, 81 C.
        size_t raw = 1;
        while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) raw++;
        out.push_back((uint8_t)(raw - 1));
        out.insert(out.end(), &values[i * unit], &values[i * unit] + raw * unit);
        i += raw;
    }
    return out;
}

// The numbers are TGA's own image type codes and go into the header as they are, with 8 added when
// run-length coded: 2 becomes 10.
enum tga_kind { TGA_COLOUR_MAPPED = 1, TGA_TRUECOLOUR = 2, TGA_GREY = 3 };

// A TGA of the picture: truecolour (24 or 32 bits, BGR(A)), grey, or
// colour-mapped (8-bit indices into a 24-bit map); rows bottom-up unless
// top_left; run-length coded when rle.
Bytes tga_file(const Image &img, tga_kind kind, int bits, bool top_left, bool rle) {
    const int w = img.width, h = img.height;
    Bytes t = {0, (uint8_t)(kind == TGA_COLOUR_MAPPED), (uint8_t)(kind + (rle ? 8 : 0))};
    put16le(t, 0);
    put16le(t, kind == TGA_COLOUR_MAPPED ? 4 : 0);
    t.push_back(kind == TGA_COLOUR_MAPPED ? 24 : 0);
    put16le(t, 0);
    put16le(t, 0);
    put16le(t, (uint32_t)w);
    put16le(t, (uint32_t)h);
    t.push_back((uint8_t)bits);
    // 0x20 marks the top row as the first one, and the low bits give the number of alpha bits.
    t.push_back((uint8_t)((top_left ? 0x20 : 0) | (bits == 32 ? 8 : 0)));
    if (kind == TGA_COLOUR_MAPPED) {
        for (int i = 0; i < 4; i++) t.insert(t.end(), {(uint8_t)(200 - 40 * i), (uint8_t)(50 * i), (uint8_t)(30 + 60 * i)});
    }
    Bytes values;
    for (int row = 0; row < h; row++) {
        // Bottom-up, row 0 of the file is y = 5 of a picture 6 high. This must agree with the
        // origin bit in the header.
        const int y = top_left ? row : h - 1 - row;
        for (int x = 0; x < w; x++) {
            const Rgba p = img.at(x, y);
            if (kind == TGA_GREY) values.push_back(p.r);
            if (kind == TGA_COLOUR_MAPPED) values.push_back((uint8_t)(p.r % 4));
            if (kind == TGA_TRUECOLOUR) values.insert(values.end(), {p.b, p.g, p.r});
            if (kind == TGA_TRUECOLOUR && bits == 32) values.push_back(p.a);
        }
    }
    // bits must fit the kind, 8 for grey and colour-mapped and 24 or 32 for truecolour. Otherwise
    // unit would not match the bytes pushed per pixel and runs would be split in the wrong places.
    const size_t unit = (size_t)bits / 8;
    const Bytes data = rle ? tga_rle(values, unit) : values;
    t.insert(t.end(), data.begin(), data.end());
    return t;
}

// PackBits, as PSD stores its RLE rows: n < 128 gives n + 1 literal
// bytes, 257 - n repeats of the next byte otherwise.
Bytes packbits(const uint8_t *p, size_t n) {
    // 7 7 7 1 2 becomes FE 07 01 01 02. Runs span 2 to 128 bytes, so the run header lies between
    // 129 and 255 and avoids 128, which PackBits gives no data.
    Bytes out;
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) run++;
        if (run >= 2) {
            out.push_back((uint8_t)(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        size_t raw = 1;
        while (i + raw < n && raw < 128 && !(i + raw + 1 < n && p[i + raw] == p[i + raw + 1])) raw++;
        out.push_back((uint8_t)(raw - 1));
        out.insert(out.end(), p + i, p + i + raw);
        i += raw;
    }
    return out;
}

// A 3-channel 8-bit PSD with RLE channel data: all row byte counts first,
// then the rows, channel by channel.
Bytes psd_rle_file(const Image &img) {
    const int w = img.width, h = img.height;
    Bytes p = psd_file((uint32_t)w, (uint32_t)h, nullptr);
    p[p.size() - 1] = 1;  // compression: RLE
    std::vector<Bytes> rows;
    for (int c = 0; c < 3; c++) {
        for (int y = 0; y < h; y++) {
            Bytes plain;
            for (int x = 0; x < w; x++) plain.push_back(img.px[((size_t)y * w + x) * 4 + c]);
            rows.push_back(packbits(plain.data(), plain.size()));
        }
    }
    // One 16-bit count for each row of each channel, so 18 counts, or 36 bytes, for a picture 6
    // high. A reader needs them all before the first row.
    for (const Bytes &row : rows) put16be(p, (uint32_t)row.size());
    for (const Bytes &row : rows) p.insert(p.end(), row.begin(), row.end());
    return p;
}

// A run-length coded Radiance HDR file (width 8 to 32767): each row is
// 2, 2, width, then each of the four RGBE planes as runs (128 + n, value)
// and dumps (n, n values).
Bytes hdr_rle_file(const Image &img) {
    const int w = img.width, h = img.height;
    Bytes p;
    append(p, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n");
    for (int y = 0; y < h; y++) {
        // This marker tells a run-length row from a flat one, which explains the width limits: 9
        // is written as 02 02 00 09.
        p.insert(p.end(), {2, 2, (uint8_t)(w >> 8), (uint8_t)w});
        for (int c = 0; c < 4; c++) {
            Bytes plane;
            // The fourth plane is the exponent, 128 throughout as in hdr_file, so it packs into
            // runs.
            for (int x = 0; x < w; x++) plane.push_back(c == 3 ? 128 : img.px[((size_t)y * w + x) * 4 + c]);
            for (int x = 0; x < w;) {
                int run = 1;
                while (x + run < w && run < 127 && plane[x + run] == plane[x]) run++;
                if (run >= 3) {
                    p.insert(p.end(), {(uint8_t)(128 + run), plane[x]});
                    x += run;
                    continue;
                }
                int dump = 1;
                // A dump ends only where three equal values begin, as shorter runs are not coded
                // as runs: 5 5 1 4 4 4 becomes 3, 5, 5, 1 and then 131, 4.
                while (x + dump < w && dump < 128 && !(x + dump + 2 < w && plane[x + dump] == plane[x + dump + 1] &&
                                                       plane[x + dump] == plane[x + dump + 2]))
                    dump++;
                p.push_back((uint8_t)dump);
                p.insert(p.end(), plane.begin() + x, plane.begin() + x + dump);
                x += dump;
            }
        }
    }
    return p;
}

}  // namespace

std::vector<HostileFile> format_variants() {
    // 9 x 6: odd rows (BMP padding) and wide enough for HDR's run-length rows.
    const Image pic = noisy_image(9, 6, 5);
    // Blocks of equal pixels, so that the run-length coders find runs.
    Image blocky(9, 6, {0, 0, 0, 255});
    // Rounds down to the block's corner, so each block is 3 wide and 2 high: (7, 5) takes its
    // colour from (6, 4). Three equal values are just enough for a run in hdr_rle_file.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 9; x++) blocky.set(x, y, pic.at(x / 3 * 3, y / 2 * 2));
    const int w = pic.width, h = pic.height;
    Bytes indices((size_t)w * h);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = (uint8_t)((i * 7 / 5) % 4);
    Bytes rgb16;
    // The low byte differs from the high byte in every sample, so a reader that takes the wrong
    // half gets other colours.
    for (uint8_t v : packed(pic, 3)) rgb16.insert(rgb16.end(), {v, (uint8_t)(v ^ 0x5A)});
    const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250};
    // Covers only the first two palette entries. PNG treats the rest as opaque.
    const Bytes trns = {255, 64};
    Bytes grey_pixels = packed(pic, 1);
    // Below 8 pixels wide, an HDR row cannot be run-length coded, so this reaches the flat reading
    // path by width alone.
    Image narrow(6, 4, {0, 0, 0, 255});
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) narrow.set(x, y, pic.at(x, y));

    return {
        {"palette.png", "", png_variant(w, h, 8, 3, 1, indices, false, {{"PLTE", plte}, {"tRNS", trns}})},
        {"grey.png", "", png_variant(w, h, 8, 0, 1, grey_pixels, false)},
        {"rgb16.png", "", png_variant(w, h, 16, 2, 6, rgb16, false)},
        {"interlaced.png", "", png_variant(w, h, 8, 6, 4, packed(pic, 4), true)},
        {"baseline.jpg", "", with_stb(pic, "jpg")},
        {"progressive.jpg", "", progressive_jpeg(w, h)},
        {"palette8.bmp", "", bmp_palette_file(w, h, 4, indices)},
        {"rgb24.bmp", "", bmp24_file(pic)},
        {"rgba32.bmp", "", with_stb(pic, "bmp")},
        {"rle8.bmp", "", bmp_rle8_file(w, h, indices)},
        {"picture.gif", "", gif_file((uint16_t)w, (uint16_t)h, indices)},
        {"raw.psd", "", psd_file((uint32_t)w, (uint32_t)h, &pic)},
        {"rle.psd", "", psd_rle_file(blocky)},
        {"picture.pic", "", pic_file((uint16_t)w, (uint16_t)h, pic)},
        {"grey.pgm", "", [&] { Bytes p; append(p, "P5\n9 6\n255\n"); p.insert(p.end(), grey_pixels.begin(), grey_pixels.end()); return p; }()},
        {"rgb.ppm", "", pnm_file(w, h, pic)},
        {"flat.hdr", "", hdr_file("-Y 6 +X 9", &pic)},
        {"narrow-flat.hdr", "", hdr_file("-Y 4 +X 6", &narrow)},
        {"rle.hdr", "", hdr_rle_file(blocky)},
        {"rgb24.tga", "", tga_file(pic, TGA_TRUECOLOUR, 24, false, false)},
        {"rgba32-top-left.tga", "", tga_file(pic, TGA_TRUECOLOUR, 32, true, false)},
        {"grey.tga", "", tga_file(pic, TGA_GREY, 8, false, false)},
        {"colour-mapped.tga", "", tga_file(pic, TGA_COLOUR_MAPPED, 8, false, false)},
        {"rle-rgb24.tga", "", tga_file(blocky, TGA_TRUECOLOUR, 24, false, true)},
        {"rle-grey.tga", "", tga_file(blocky, TGA_GREY, 8, true, true)},
        {"rle-colour-mapped.tga", "", tga_file(blocky, TGA_COLOUR_MAPPED, 8, false, true)},
    };
}

// The two headers of a 24-bit BMP and nothing after them, for sizes with no pixels to back them.
Bytes bmp_header(int32_t w, int32_t h) {
    Bytes b;
    bmp_headers(b, w, h, 24, 0, 0, 0);
    return b;
}

// A 1 x 1 screen without a colour table, with the trailer at the point where the first image would
// begin.
Bytes trailer_first_gif() {
    return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
}

// Tiny pictures whose samples are spelled out here, so the expected pixels can be read off the
// source. In the palette PNG, index 1 has alpha 64 and index 2 lies past the end of tRNS.
std::vector<HostileFile> layout_files() {
    Bytes rgb16;
    for (uint16_t v : {0x12AB, 0xFF00, 0x00FF, 0x8080, 0x7F01, 0xFFFF}) put16be(rgb16, v);
    return {
        {"grey.png", "", png_variant(3, 2, 8, 0, 1, {0, 77, 255, 128, 1, 200}, false)},
        {"grey_alpha.png", "", png_variant(2, 1, 8, 4, 2, {10, 20, 250, 128}, false)},
        {"rgb16.png", "", png_variant(2, 1, 16, 2, 6, rgb16, false)},
        {"palette.png", "", png_variant(2, 2, 8, 3, 1, {0, 1, 2, 0}, false,
                                        {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tRNS", {255, 64}}})},
        {"tiny.gif", "", gif_file(2, 2, {0, 1, 2, 3}, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255})},
    };
}
