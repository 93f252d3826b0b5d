/*
 * Makes the JPEG files that the decode tests run through the fast path and stb_image. Pixels come
 * from a seeded pattern or a caller's image and go as PNM through cjpeg in a temporary directory;
 * CMYK files come from Pillow instead. Byte edits at marker offsets then turn good files into odd
 * or malformed ones. Each case carries an expected path: JPEG_FAST must be taken by the fast path,
 * JPEG_STB must be declined by it, and JPEG_EITHER leaves it open. A tool that fails yields empty
 * bytes, and the case builders drop those files, so a failed command shortens the list instead of
 * raising an error.
 */
#include "jpeg_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"

namespace {

// Gradients, noise and hard-edged squares: every coefficient range a photo
// or a screenshot gives.
std::vector<uint8_t> test_pattern(int w, int h, int channels, uint32_t seed) {
    std::vector<uint8_t> px((size_t)w * h * channels);
    // The picture depends only on the arguments, so a failing case can be made again from its
    // size, channel count and seed.
    uint32_t state = seed * 2654435761u + 7;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            state = state * 1664525u + 1013904223u;
            // The top six bits give noise from -32 to 31. The state advances once per pixel, so
            // the channels share one noise value at different strengths.
            const int noise = (int)(state >> 26) - 32;
            const bool square = ((x / 5) + (y / 7)) % 3 == 0;
            for (int c = 0; c < channels; c++) {
                // Channel 0 ramps across, channel 1 ramps down and channel 2 repeats along the
                // diagonal. The tests on w and h avoid dividing by zero in images one pixel wide
                // or high.
                int v = (c == 0 ? x * 255 / (w > 1 ? w - 1 : 1) : c == 1 ? y * 255 / (h > 1 ? h - 1 : 1)
                                                                        : ((x + y) * 11) % 256);
                // The factor is a half, one and one and a half for channels 0, 1 and 2: noise of
                // 31 adds 15, 31 and 46.
                v += noise * (c + 1) / 2;
                if (square) v = 255 - v;
                // Clamping has to come last, because noise and inversion both leave the byte
                // range: 0 - 16 inverted is 271, stored as 255.
                px[((size_t)y * w + x) * channels + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return px;
}

bool run(const std::string &command) {
    // True only when the shell reports exit status 0. Error output is dropped, but standard output
    // is not, so probing callers redirect that themselves.
    return system((command + " 2>/dev/null").c_str()) == 0;
}

std::string python_with_pillow() {
    for (const char *p : {"/usr/bin/python3", "python3"})
        if (run(std::string(p) + " -c 'import PIL' >/dev/null")) return p;
    // An empty string means no interpreter could import PIL; pillow_cmyk then returns no bytes and
    // its cases are left out.
    return "";
}

// Offset and length (after the marker) of the first segment with the marker,
// searching from the start; npos when there is none before the scan.
size_t find_segment(const Bytes &b, uint8_t marker) {
    // The walk starts after the two-byte SOI. The returned offset is that of the 0xff byte, so in
    // callers +2 is the length field and +4 the first payload byte.
    size_t pos = 2;
    // Four readable bytes are needed for the marker and its length; a byte other than 0xff where a
    // marker should start ends the search.
    while (pos + 4 <= b.size() && b[pos] == 0xff) {
        const uint8_t m = b[pos + 1];
        // Compared before the stop at 0xda, so that the scan header itself can be looked up.
        if (m == marker) return pos;
        if (m == 0xda) break;
        // The length counts its own two bytes but not the marker: a DQT of length 67 takes 69
        // bytes in the file.
        pos += 2 + ((size_t)b[pos + 2] << 8 | b[pos + 3]);
    }
    return std::string::npos;
}

// The entropy data of the first scan: [start, end) up to the next marker
// other than a restart marker.
void entropy_range(const Bytes &b, size_t *start, size_t *end) {
    // The bytes must contain a scan header: the result is used as an offset without a test for
    // npos.
    const size_t sos = find_segment(b, 0xda);
    *start = sos + 2 + ((size_t)b[sos + 2] << 8 | b[sos + 3]);
    // A stuffed 0xff 0x00 and the restart markers 0xd0 to 0xd7 count as data, so the range spans
    // all restart intervals and stops at the EOI of a single-scan file.
    size_t i = *start;
    while (i + 1 < b.size() && !(b[i] == 0xff && b[i + 1] != 0 && (b[i + 1] < 0xd0 || b[i + 1] > 0xd7))) i++;
    *end = i;
}

// Returns a copy with `remove` bytes at `at` replaced by `insert`, so offsets measured in b stay
// good for the next edit. Removing 0 bytes is a pure insertion, and `at` may equal the size to
// append; at + remove must not pass the end.
Bytes splice(const Bytes &b, size_t at, size_t remove, const Bytes &insert) {
    Bytes out(b.begin(), b.begin() + at);
    out.insert(out.end(), insert.begin(), insert.end());
    out.insert(out.end(), b.begin() + at + remove, b.end());
    return out;
}

}  // namespace

bool jpeg_tools_available() {
    // Evaluated on the first call and kept, so the tools are started once per process however many
    // tests ask.
    static const bool available = run("cjpeg -version >/dev/null") && run("jpegtran -version >/dev/null");
    return available;
}

// The options go into the shell command unquoted, so one string can hold several switches and a
// quoted script path. Returns empty bytes when cjpeg fails.
Bytes cjpeg_file(int w, int h, bool grey, const std::string &options, uint32_t seed) {
    TempDir tmp;
    const int channels = grey ? 1 : 3;
    const std::vector<uint8_t> px = test_pattern(w, h, channels, seed);
    // P5 is binary grey and P6 binary RGB; exactly one newline may follow the 255, since the
    // samples start right after it.
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                               std::to_string(h) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), px.begin(), px.end());
    write_bytes(tmp.path("in.pnm"), file);
    if (!run("cjpeg " + options + " -outfile '" + tmp.path("out.jpg") + "' '" + tmp.path("in.pnm") + "'")) return {};
    return read_bytes(tmp.path("out.jpg"));
}

Bytes cjpeg_image(const Image &img, const std::string &options) {
    TempDir tmp;
    const std::string header = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.reserve(file.size() + (size_t)img.width * img.height * 3);
    // The image has four bytes per pixel and PPM takes three, so the fourth is left out.
    for (size_t i = 0; i < img.px.size(); i += 4) file.insert(file.end(), img.px.begin() + i, img.px.begin() + i + 3);
    write_bytes(tmp.path("in.ppm"), file);
    if (!run("cjpeg " + options + " -outfile '" + tmp.path("out.jpg") + "' '" + tmp.path("in.ppm") + "'")) return {};
    return read_bytes(tmp.path("out.jpg"));
}

// jpegtran rearranges the coefficients without decoding to pixels, so the result keeps the input's
// quantisation. Empty bytes mean that it failed.
Bytes jpegtran_file(const Bytes &jpeg, const std::string &options) {
    TempDir tmp;
    write_bytes(tmp.path("in.jpg"), jpeg);
    if (!run("jpegtran " + options + " -outfile '" + tmp.path("out.jpg") + "' '" + tmp.path("in.jpg") + "'"))
        return {};
    return read_bytes(tmp.path("out.jpg"));
}

// Pillow's CMYK file (with its Adobe marker; YCCK when `ycck`, by the
// marker's transform byte).
static Bytes pillow_cmyk(int w, int h, bool ycck) {
    const std::string python = python_with_pillow();
    if (python.empty()) return {};
    TempDir tmp;
    const std::string out = tmp.path("cmyk.jpg");
    // The script is passed inside double quotes, so its own strings must use single quotes. The
    // fixed random seed keeps the pixels the same from run to run.
    const std::string script = "from PIL import Image; import random; random.seed(3); "
                               "im = Image.frombytes('CMYK', (" + std::to_string(w) + "," + std::to_string(h) +
                               "), bytes(random.randrange(256) for _ in range(" + std::to_string(w * h * 4) +
                               "))); im.save('" + out + "', quality=80)";
    if (!run(python + " -c \"" + script + "\"")) return {};
    Bytes b = read_bytes(out);
    if (ycck) {
        const size_t adobe = find_segment(b, 0xee);
        if (adobe == std::string::npos) return {};
        // Past the marker and length (4 bytes), the payload has the 5-letter name and three 2-byte
        // fields, which puts the transform at 11. Only this label changes; the coded samples stay
        // as Pillow wrote them.
        b[adobe + 4 + 11] = 2;  // the transform byte
    }
    return b;
}

std::vector<JpegCase> jpeg_table(bool quick) {
    std::vector<JpegCase> cases;
    auto add = [&](const std::string &name, Bytes b, JpegPath path) {
        // A switch that the installed cjpeg doesn't support loses its case silently here; the
        // minimum file count in the table's test guards against losing too many.
        if (!b.empty()) cases.push_back({name, std::move(b), path});
    };
    // With a step of 3 the loops to 67 take 23 values instead of 67, and the quality loop 34
    // instead of 100.
    const int step = quick ? 3 : 1;
    // Every sampling factor set: luma factors with 1x1 chroma, and mixed sets.
    for (const char *s : {"1x1", "2x1", "2x2", "1x2", "4x1", "4x2", "3x1", "1x4", "2x4", "3x2", "1x3", "3x3",
                          "1x1,2x2,2x2", "2x2,1x1,2x1", "3x1,1x1,1x1", "2x1,1x1,2x1", "4x1,2x1,1x1", "2x2,2x1,1x2"}) {
        // Width 40 is five whole blocks, while 13 and 67 end in a partial one; the heights 9, 36
        // and 63 all do.
        for (int size : {13, 40, 67}) {
            add(std::string("sample ") + s + " " + std::to_string(size) + "x" + std::to_string(size - 4),
                cjpeg_file(size, size - 4, false, std::string("-quality 85 -sample ") + s, (uint32_t)size), JPEG_FAST);
        }
    }
    // Grey (with luma factors too, which only change the MCU) and RGB.
    for (const char *s : {"1x1", "2x2", "4x1"})
        add(std::string("grey sample ") + s, cjpeg_file(45, 23, true, std::string("-quality 80 -sample ") + s), JPEG_FAST);
    // With -rgb the channels are stored without the YCbCr transform, so the decoder must leave out
    // its colour conversion.
    add("rgb", cjpeg_file(33, 19, false, "-rgb -quality 90"), JPEG_FAST);
    add("rgb 2x2", cjpeg_file(33, 19, false, "-rgb -quality 90 -sample 2x2"), JPEG_FAST);
    // Restart intervals in blocks (MCUs) and in MCU rows.
    for (const char *r : {"1B", "2B", "3B", "7B", "1", "2"}) {
        // At 50x37, 4:2:0 has 4 by 3 MCUs. An interval of 1 gives 11 markers, so their numbers
        // wrap from 7 to 0; an interval of 7 leaves a short last run of 5.
        add(std::string("restart ") + r + " 4:2:0", cjpeg_file(50, 37, false, std::string("-quality 75 -restart ") + r),
            JPEG_FAST);
        add(std::string("restart ") + r + " grey", cjpeg_file(50, 37, true, std::string("-quality 75 -restart ") + r),
            JPEG_FAST);
        add(std::string("restart ") + r + " 4:2:2", cjpeg_file(50, 37, false, std::string("-sample 2x1 -restart ") + r),
            JPEG_FAST);
    }
    // Widths and heights 1 to 67 at one quality, 4:2:0 and 4:2:2, and grey.
    for (int n = 1; n <= 67; n += step) {
        // Without -sample cjpeg writes 4:2:0. Running one dimension from 1 to 67 crosses the block
        // and MCU edges at 8, 16, 32 and 64 with each remainder on the way.
        add("width " + std::to_string(n), cjpeg_file(n, 11, false, "-quality 75", (uint32_t)n), JPEG_FAST);
        add("height " + std::to_string(n), cjpeg_file(10, n, false, "-quality 75", (uint32_t)n), JPEG_FAST);
        add("4:2:2 width " + std::to_string(n), cjpeg_file(n, 9, false, "-quality 75 -sample 2x1", (uint32_t)n), JPEG_FAST);
        add("grey height " + std::to_string(n), cjpeg_file(7, n, true, "-quality 75", (uint32_t)n), JPEG_FAST);
    }
    // Every quality at one size; the low ones without -baseline have 16-bit
    // quantisation tables.
    for (int q = 1; q <= 100; q += step) {
        add("quality " + std::to_string(q), cjpeg_file(37, 29, false, "-quality " + std::to_string(q), (uint32_t)q),
            JPEG_FAST);
    }
    // -baseline caps the steps at 255, so this file has 8-bit tables where the loop's quality 1
    // file has 16-bit ones.
    add("quality 1 baseline tables", cjpeg_file(37, 29, false, "-quality 1 -baseline"), JPEG_FAST);
    add("quality 100 4:4:4", cjpeg_file(37, 29, false, "-quality 100 -sample 1x1"), JPEG_FAST);
    add("quality 2 grey", cjpeg_file(37, 29, true, "-quality 2"), JPEG_FAST);
    // Optimised Huffman tables, and large images for the vector loops.
    add("optimised", cjpeg_file(61, 47, false, "-quality 80 -optimize"), JPEG_FAST);
    add("optimised grey", cjpeg_file(61, 47, true, "-quality 80 -optimize"), JPEG_FAST);
    // Neither size is a whole number of 16-pixel MCUs: 733 is 45 of them plus 13, and 301 is 18
    // plus 13, so the vector loops also meet a partial end.
    add("large 4:2:0", cjpeg_file(quick ? 301 : 733, quick ? 97 : 411, false, "-quality 90"), JPEG_FAST);
    add("large 4:2:2", cjpeg_file(quick ? 301 : 733, quick ? 97 : 411, false, "-quality 90 -sample 2x1"), JPEG_FAST);
    add("large 4:4:4", cjpeg_file(quick ? 301 : 733, quick ? 97 : 411, false, "-quality 95 -sample 1x1"), JPEG_FAST);
    add("large grey", cjpeg_file(quick ? 301 : 733, quick ? 97 : 411, true, "-quality 90"), JPEG_FAST);
    // Progressive: spectral selection and successive approximation, restart
    // intervals, every sampling factor set, qualities.
    add("progressive", cjpeg_file(45, 37, false, "-progressive"), JPEG_FAST);
    add("progressive grey", cjpeg_file(45, 37, true, "-progressive"), JPEG_FAST);
    // AC scans of a progressive file hold one component, where an MCU is a single block.
    // Restarting after each one cuts every end-of-block run short and resets the decoder's state.
    add("progressive restart", cjpeg_file(45, 37, false, "-progressive -restart 1B"), JPEG_FAST);
    add("progressive restart rows", cjpeg_file(45, 37, false, "-progressive -restart 1 -sample 2x1"), JPEG_FAST);
    for (const char *s : {"1x1", "2x1", "2x2", "4x1", "3x2", "1x2"})
        add(std::string("progressive sample ") + s, cjpeg_file(53, 29, false, std::string("-progressive -sample ") + s),
            JPEG_FAST);
    for (int q : {5, 50, 95})
        add("progressive quality " + std::to_string(q),
            cjpeg_file(40, 40, false, "-progressive -optimize -quality " + std::to_string(q)), JPEG_FAST);
    add("progressive large", cjpeg_file(quick ? 301 : 733, quick ? 97 : 411, false, "-progressive -sample 2x1"),
        JPEG_FAST);
    // Left to stb: arithmetic coding, separate scans per component (baseline), CMYK, YCCK.
    add("arithmetic", cjpeg_file(45, 37, false, "-arithmetic"), JPEG_STB);
    add("arithmetic progressive", cjpeg_file(45, 37, false, "-arithmetic -progressive"), JPEG_STB);
    {
        // The scan scripts live in this directory, so it must outlast the cjpeg calls below that
        // name them.
        TempDir tmp;
        const std::string scans = tmp.path("scans.txt");
        // One component per line and no spectral or approximation fields: a sequential file with
        // three scans that are not interleaved.
        write_bytes(scans, Bytes{'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'});
        add("one scan per component", cjpeg_file(45, 37, false, "-scans '" + scans + "'"), JPEG_STB);
        const std::string two = tmp.path("two.txt");
        // Each line is components, first and last coefficient, then the high and low approximation
        // bits. Luma AC is split into 1 to 9 and 10 to 63, and all bits are sent at once, so no
        // scan refines another.
        const std::string text = "0 1 2: 0 0 0 0;\n0: 1 9 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0: 10 63 0 0;\n";
        write_bytes(two, Bytes(text.begin(), text.end()));
        add("spectral selection", cjpeg_file(45, 37, false, "-progressive -scans '" + two + "'"), JPEG_FAST);
        const std::string sa = tmp.path("sa.txt");
        // Luma AC first leaves out two low bits, then two scans add one each: a magnitude of 7
        // arrives as 1, becomes 3, then 7. Each refinement's high value must equal the previous
        // low value, as in 0 2, 2 1, 1 0. DC is sent in two steps.
        const std::string sa_text = "0 1 2: 0 0 0 1;\n0: 1 63 0 2;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0: 1 63 2 1;\n"
                                    "0: 1 63 1 0;\n0 1 2: 0 0 1 0;\n";
        write_bytes(sa, Bytes(sa_text.begin(), sa_text.end()));
        add("successive approximation", cjpeg_file(45, 37, false, "-progressive -scans '" + sa + "'"), JPEG_FAST);
    }
    add("cmyk", pillow_cmyk(19, 13, false), JPEG_STB);
    add("ycck", pillow_cmyk(19, 13, true), JPEG_STB);
    return cases;
}

// Keep these images tiny: the cut and flip test decodes a whole file for each cut and each flipped
// byte, so its cost grows with the square of the size. Quick runs take every second entry, so the
// order decides which kinds they cover.
std::vector<JpegCase> jpeg_small_files() {
    std::vector<JpegCase> cases;
    auto add = [&](const std::string &name, Bytes b) {
        if (!b.empty()) cases.push_back({name, std::move(b), JPEG_FAST});
    };
    add("small 4:2:0", cjpeg_file(17, 9, false, "-quality 60"));
    add("small grey restart", cjpeg_file(12, 10, true, "-quality 60 -restart 1B"));
    add("small 4:2:2 restart", cjpeg_file(20, 8, false, "-quality 70 -sample 2x1 -restart 1B"));
    add("small 4:4:4 optimised", cjpeg_file(9, 9, false, "-quality 90 -sample 1x1 -optimize"));
    add("small progressive 4:2:0", cjpeg_file(16, 12, false, "-quality 80 -progressive"));
    add("small progressive restart", cjpeg_file(10, 9, false, "-quality 80 -progressive -restart 1B -sample 1x1"));
    return cases;
}

std::vector<JpegCase> jpeg_anomalies() {
    std::vector<JpegCase> cases;
    auto add = [&](const std::string &name, Bytes b, JpegPath path) {
        if (!b.empty()) cases.push_back({name, std::move(b), path});
    };
    const Bytes base = cjpeg_file(35, 21, false, "-quality 70");
    const Bytes restarts = cjpeg_file(35, 21, false, "-quality 70 -restart 1B");
    // Without cjpeg there is nothing to edit, and the list comes back empty; the offsets below
    // depend on both files being real.
    if (base.empty() || restarts.empty()) return cases;
    // Offsets from the SOF marker: 4 precision, 5 height, 7 width, 9 component count, then three
    // bytes per component (id, factors, table) from 10. From SOS: 5 and 6 are the first
    // component's id and tables, 11 to 13 the spectral start, end and approximation.
    const size_t sof = find_segment(base, 0xc0), sos = find_segment(base, 0xda), dqt = find_segment(base, 0xdb);
    const size_t app0 = find_segment(base, 0xe0);
    size_t start = 0, end = 0;
    entropy_range(base, &start, &end);

    // Frame header fields.
    Bytes b = base;
    b[sof + 4] = 12;
    add("12-bit precision", b, JPEG_STB);
    b = base;
    // The segment length stays 17, which is 8 + 3 * 3; four components would need 20.
    b[sof + 9] = 4;
    add("4 components in a 3-component header", b, JPEG_STB);
    b = base;
    b[sof + 5] = b[sof + 6] = 0;
    add("height 0", b, JPEG_STB);
    b = base;
    // The high nibble is the horizontal factor and the low one the vertical, each 1 to 4 in a
    // valid file; 0x50 says 5 and 0.
    b[sof + 11] = 0x50;
    add("H factor 5", b, JPEG_STB);
    b = base;
    b[sof + 11] = 0x31;  // luma 3x1 with chroma 1x1: fine; chroma 2x1 next
    // Three is not a multiple of two, so this chroma would need upsampling by a fraction.
    b[sof + 14] = 0x21;
    add("H factors 3 and 2", b, JPEG_STB);
    b = base;
    b[sof + 12] = 4;
    add("quantisation table 4", b, JPEG_STB);
    b = base;
    b[sof + 12] = 3;  // a table never defined: all zero
    add("undefined quantisation table", b, JPEG_FAST);
    b = base;
    b[sof + 10] = b[sof + 13];  // component ids 2, 2, 3
    add("duplicate component ids", b, JPEG_STB);
    b = base;
    b[sof + 1] = 0xc1;
    add("extended sequential SOF1", b, JPEG_FAST);
    b = base;
    b[sof + 1] = 0xc3;
    add("lossless SOF3", b, JPEG_STB);
    // Scan header fields.
    b = base;
    b[sos + 5] = 9;  // a component id not in the frame
    add("scan component id unknown", b, JPEG_STB);
    b = base;
    // One nibble each for the DC and AC table: both now name table 2, while cjpeg defines 0 and 1.
    b[sos + 6] = 0x22;
    add("scan Huffman tables undefined", b, JPEG_STB);
    b = base;
    b[sos + 11] = 1;
    add("scan spectral start 1", b, JPEG_STB);
    b = base;
    b[sos + 12] = 0x10;
    // Unlike a wrong start or approximation, a wrong spectral end must not put the fast path off a
    // sequential file.
    add("scan spectral end 16", b, JPEG_FAST);
    b = base;
    b[sos + 13] = 0x01;
    add("scan approximation 1", b, JPEG_STB);
    // Segments and markers around them.
    add("fill bytes before a marker", splice(base, dqt, 0, Bytes{0xff, 0xff, 0xff}), JPEG_FAST);
    add("junk between segments", splice(base, dqt, 0, Bytes{0x00, 0x12}), JPEG_STB);
    add("unknown marker before the frame", splice(base, dqt, 0, Bytes{0xff, 0xc8, 0x00, 0x04, 0x00, 0x00}), JPEG_STB);
    add("COM before the frame", splice(base, dqt, 0, Bytes{0xff, 0xfe, 0x00, 0x05, 'a', 'b', 'c'}), JPEG_FAST);
    // Length 2 covers just the length field, an empty payload and the smallest legal value; the
    // next case goes one below it.
    add("APP2 of length 2", splice(base, dqt, 0, Bytes{0xff, 0xe2, 0x00, 0x02}), JPEG_FAST);
    add("APP2 of length 1", splice(base, dqt, 0, Bytes{0xff, 0xe2, 0x00, 0x01}), JPEG_STB);
    // Announces a restart after every 3 of the 6 MCUs, though the data has no restart markers.
    add("DRI before the frame", splice(base, dqt, 0, Bytes{0xff, 0xdd, 0x00, 0x04, 0x00, 0x03}), JPEG_FAST);
    add("DRI of length 5", splice(base, dqt, 0, Bytes{0xff, 0xdd, 0x00, 0x05, 0x00, 0x03, 0x00}), JPEG_STB);
    // 69 bytes are one whole 8-bit table segment: marker 2, length 2, table id 1, steps 64.
    add("DQT after the frame", splice(base, sos, 0, Bytes(base.begin() + dqt, base.begin() + dqt + 69)), JPEG_FAST);
    add("EOI before the scan", splice(base, sos, 0, Bytes{0xff, 0xd9}), JPEG_STB);
    add("second SOF", splice(base, sos, 0, Bytes(base.begin() + sof, base.begin() + sof + 19)), JPEG_STB);
    b = base;
    // The length goes from 67 to 68, so the segment swallows the first byte of the next marker.
    b[dqt + 3] += 1;
    add("DQT length one long", b, JPEG_STB);
    // The colour transform: an Adobe marker saying RGB, with and without JFIF.
    const Bytes adobe_rgb = {0xff, 0xee, 0x00, 0x0e, 'A', 'd', 'o', 'b', 'e', 0, 0x64, 0, 0, 0, 0, 0};
    add("Adobe transform 0 with JFIF", splice(base, dqt, 0, adobe_rgb), JPEG_FAST);
    if (app0 != std::string::npos) {
        const size_t app0_len = 2 + ((size_t)base[app0 + 2] << 8 | base[app0 + 3]);
        // The offset app0 stays usable in no_jfif: it now points at the segment that followed,
        // which is where the Adobe markers go in.
        const Bytes no_jfif = splice(base, app0, app0_len, Bytes());
        add("no JFIF", no_jfif, JPEG_FAST);
        add("Adobe transform 0 without JFIF", splice(no_jfif, app0, 0, adobe_rgb), JPEG_FAST);
        Bytes adobe_ycc = adobe_rgb;
        adobe_ycc[15] = 1;
        add("Adobe transform 1 without JFIF", splice(no_jfif, app0, 0, adobe_ycc), JPEG_FAST);
    }
    // The end of the scan.
    add("no EOI", Bytes(base.begin(), base.begin() + end), JPEG_FAST);
    add("data after EOI", splice(base, base.size(), 0, Bytes{0x12, 0xff, 0xd8, 0xff}), JPEG_FAST);
    add("restart marker before EOI", splice(base, end, 0, Bytes{0xff, 0xd3}), JPEG_FAST);
    add("restart marker then COM", splice(base, end, 0, Bytes{0xff, 0xd3, 0xff, 0xfe, 0x00, 0x03, 'x'}), JPEG_STB);
    add("COM after the scan", splice(base, end, 0, Bytes{0xff, 0xfe, 0x00, 0x03, 'x'}), JPEG_STB);
    add("APP1 after the scan", splice(base, end, 0, Bytes{0xff, 0xe1, 0x00, 0x03, 'x'}), JPEG_STB);
    // The line count 0x0015 is 21, the height the frame header already gives.
    add("DNL after the scan", splice(base, end, 0, Bytes{0xff, 0xdc, 0x00, 0x04, 0x00, 0x15}), JPEG_STB);
    add("SOF after the scan", splice(base, end, 0, Bytes{0xff, 0xc0, 0x00, 0x04}), JPEG_FAST);
    add("unknown marker after the scan", splice(base, end, 0, Bytes{0xff, 0x01}), JPEG_FAST);
    // A fill byte and then a stuffed 0xff put an extra data byte into the stream, which shifts the
    // codes after it; either path may handle that.
    add("fill bytes in the data", splice(base, start + 5, 0, Bytes{0xff, 0xff, 0x00}), JPEG_EITHER);
    add("fill bytes before EOI", splice(base, end, 0, Bytes{0xff, 0xff, 0xff}), JPEG_FAST);
    add("junk before EOI", splice(base, end, 0, Bytes{0x12, 0x34, 0xff, 0x00, 0x56}), JPEG_FAST);
    add("0xFF at the end of the file", splice(Bytes(base.begin(), base.begin() + end), end, 0, Bytes{0xff}), JPEG_FAST);
    add("EOI early in the data", splice(base, start + 20, 0, Bytes{0xff, 0xd9}), JPEG_FAST);
    add("restart marker early in the data", splice(base, start + 20, 0, Bytes{0xff, 0xd0}), JPEG_FAST);
    // Restart intervals: markers renumbered, removed, or data between them.
    {
        size_t rs = 0, re = 0;
        entropy_range(restarts, &rs, &re);
        // The declarators run in order: padded copies stripped while it holds just the headers,
        // before any scan data is added.
        Bytes same = restarts, stripped(restarts.begin(), restarts.begin() + rs), padded = stripped;
        for (size_t i = rs; i < re; i++) {
            const bool rst = restarts[i] == 0xff && i + 1 < re && restarts[i + 1] >= 0xd0 && restarts[i + 1] <= 0xd7;
            if (rst) {
                same[i + 1] = 0xd0;
                padded.push_back(0x00);
                padded.push_back(0xff);
                padded.push_back(restarts[i + 1]);
                // Skips the marker's second byte, and the continue keeps the marker out of
                // stripped. That file still has its DRI segment, so it announces restarts that
                // never come.
                i++;
                continue;
            }
            stripped.push_back(restarts[i]);
            padded.push_back(restarts[i]);
        }
        stripped.insert(stripped.end(), restarts.begin() + re, restarts.end());
        padded.insert(padded.end(), restarts.begin() + re, restarts.end());
        add("restart markers all RST0", same, JPEG_FAST);
        add("restart markers removed", stripped, JPEG_FAST);
        add("a byte before every restart marker", padded, JPEG_FAST);
        add("restart interval without markers", splice(base, dqt, 0, Bytes{0xff, 0xdd, 0x00, 0x04, 0x00, 0x02}),
            JPEG_FAST);
    }
    // Extreme coefficients: 16-bit quantisation steps on the AC terms make
    // products that wrap in 16 bits and IDCT sums that saturate (where stb's
    // SSE2 IDCT and its scalar one part ways); a large DC step makes stb
    // refuse the block.
    {
        const Bytes q = cjpeg_file(24, 16, false, "-quality 1 -sample 1x1", 5);
        const size_t t = find_segment(q, 0xdb);
        // The high nibble is 1 for 16-bit steps. The edits below write two bytes per step and
        // would spoil the layout of an 8-bit table.
        if (t != std::string::npos && (q[t + 4] >> 4) == 1) {
            Bytes big = q;
            // Starts at 1 to leave the DC step alone. Steps become 65535 or 32767: a coefficient
            // of 2 times 32767 is 65534, which is -2 in 16 bits.
            for (int i = 1; i < 64; i++) {
                big[t + 5 + 2 * i] = (uint8_t)(i % 3 == 0 ? 0xff : 0x7f);
                big[t + 5 + 2 * i + 1] = 0xff;
            }
            add("16-bit AC steps", big, JPEG_FAST);
            Bytes dc = q;
            // Only the DC step changes, to 32767, so any refusal comes from the DC term.
            dc[t + 5] = 0x7f;
            dc[t + 6] = 0xff;
            add("16-bit DC step", dc, JPEG_EITHER);
        }
    }
    return cases;
}
