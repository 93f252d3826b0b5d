#include "hostile_files.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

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
void put32be(Bytes &b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void append(Bytes &b, const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
}

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const Bytes &data) {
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
    do {
        const size_t n = data.size() - at < 65535 ? data.size() - at : 65535;
        z.push_back(at + n == data.size() ? 1 : 0);
        put16le(z, (uint32_t)n);
        put16le(z, (uint32_t)(~n & 0xFFFF));
        z.insert(z.end(), data.begin() + at, data.begin() + at + n);
        at += n;
    } while (at < data.size());
    put32be(z, adler32(data));
    return z;
}

void png_chunk(Bytes &png, const char *type, const Bytes &data, bool bad_crc = false) {
    put32be(png, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32be(png, crc32(body.data(), body.size()) ^ (bad_crc ? 1u : 0u));
}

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
    for (size_t at = 0; at + row_bytes <= pixels.size(); at += row_bytes) {
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + at, pixels.begin() + at + row_bytes);
    }
    Bytes z = zlib_stored(raw);
    if (opt.reserved_block) z[2] = 0x07;  // BFINAL with block type 3, which is reserved
    if (opt.empty_idat_first) png_chunk(png, "IDAT", {});
    png_chunk(png, "IDAT", z, opt.bad_crc);
    png_chunk(png, "IEND", {});
    return png;
}

// An 8-bit BMP with a palette of `colours` entries.
Bytes bmp_palette_file(int32_t w, int32_t h, int colours, const Bytes &indices) {
    const int row = (w + 3) & ~3;
    Bytes b = {'B', 'M'};
    const uint32_t offset = 14 + 40 + 4 * colours;
    put32le(b, offset + row * h);
    put32le(b, 0);
    put32le(b, offset);
    put32le(b, 40);
    put32le(b, (uint32_t)w);
    put32le(b, (uint32_t)h);
    put16le(b, 1);
    put16le(b, 8);
    put32le(b, 0);
    put32le(b, row * h);
    put32le(b, 2835);
    put32le(b, 2835);
    put32le(b, colours);
    put32le(b, 0);
    for (int i = 0; i < colours; i++) {
        b.push_back((uint8_t)(40 * i));
        b.push_back((uint8_t)(200 - 30 * i));
        b.push_back((uint8_t)(90 + 20 * i));
        b.push_back(0);
    }
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < row; x++) b.push_back(x < w ? indices[(size_t)y * w + x] : 0);
    }
    return b;
}

// A 24-bit BMP header declaring a size, with no pixel data.
Bytes bmp_header(int32_t w, int32_t h) {
    Bytes b = {'B', 'M'};
    put32le(b, 54);
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, (uint32_t)w);
    put32le(b, (uint32_t)h);
    put16le(b, 1);
    put16le(b, 24);
    for (int i = 0; i < 6; i++) put32le(b, 0);
    return b;
}

// A GIF with a 4-colour table; LZW codes stay 3 bits wide because a clear
// code precedes every second index.
Bytes gif_file(uint16_t w, uint16_t h, const Bytes &indices) {
    Bytes g;
    append(g, "GIF89a");
    put16le(g, w);
    put16le(g, h);
    g.push_back(0x81);
    g.push_back(0);
    g.push_back(0);
    const uint8_t table[] = {230, 40, 40, 40, 160, 60, 30, 60, 200, 250, 250, 250};
    g.insert(g.end(), table, table + sizeof table);
    g.push_back(',');
    put16le(g, 0);
    put16le(g, 0);
    put16le(g, w);
    put16le(g, h);
    g.push_back(0);
    g.push_back(2);
    Bytes codes;
    uint32_t bits = 0;
    int nbits = 0;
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
        if (i % 2 == 0) emit(4);
        emit(indices[i]);
    }
    emit(5);
    if (nbits) codes.push_back((uint8_t)bits);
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
    put32be(p, h);
    put32be(p, w);
    put16be(p, 8);
    put16be(p, 3);
    put32be(p, 0);
    put32be(p, 0);
    put32be(p, 0);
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
    write_with_stb(path, img, format);
    return read_bytes(path);
}

}  // namespace

Image hostile_picture() {
    return noisy_image(16, 12, 11);
}

std::vector<HostileFile> hostile_files() {
    const Image pic = hostile_picture();
    const int w = pic.width, h = pic.height;
    Bytes rgb;
    for (size_t i = 0; i < pic.px.size(); i += 4) rgb.insert(rgb.end(), &pic.px[i], &pic.px[i] + 3);
    Bytes indices((size_t)w * h);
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
    const size_t intact_count = files.size();
    for (size_t i = 0; i < intact_count; i++) {
        const HostileFile intact = files[i];
        const std::string ext = intact.name.substr(intact.name.find('.'));
        const size_t n = intact.bytes.size();
        for (size_t cut : {(size_t)20, n / 4, n / 2, n - n / 10, n - 1}) {
            files.push_back({"cut" + std::to_string(cut) + ext, intact.name,
                             Bytes(intact.bytes.begin(), intact.bytes.begin() + cut)});
        }
    }

    Bytes past_palette = indices;
    for (size_t i = 0; i < past_palette.size(); i++) past_palette[i] = (uint8_t)(i % 7 == 0 ? 200 : i % 2);
    const Bytes plte = {255, 0, 0, 0, 0, 255};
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
        {"trailer-first.gif", "", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
        {"huge.png", "", png_file(0x7FFFFFFF, 0x7FFFFFFF, 8, 2, {}, 1, {})},
        {"huge.bmp", "", bmp_header(1 << 25, 1 << 25)},
        {"huge.gif", "", gif_file(65535, 65535, {})},
        {"huge.psd", "", psd_file(1u << 30, 1u << 30, nullptr)},
        {"huge.hdr", "", hdr_file("-Y 30000000 +X 30000000", nullptr)},
        {"huge.ppm", "", {'P', '6', '\n', '9', '9', '9', '9', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '9', '9', '9', '9', '\n', '2', '5', '5', '\n'}},
        // stb takes abs() of the height, undefined for -2^31.
        {"int-min-height.bmp", "", bmp_header(16, INT32_MIN), true},
        // A row of 16,777,216 pixels: the PNG encoder's per-row filter sums
        // pass 2^31.
        {"wide-header.bmp", "", bmp_header(1 << 24, 1)},
        {"empty.png", "", {}},
        {"text.png", "", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}},
    };
    files.insert(files.end(), damaged.begin(), damaged.end());
    return files;
}
