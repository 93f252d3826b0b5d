// The fast inflater (src/inflate.cpp) against stb_image's zlib decoder
// (stbi_zlib_decode_malloc_guesssize_headerflag, as stb's PNG reader calls
// it: the expected size as the first guess), on:
//   - the IDAT streams of the PNGs in samples/;
//   - a 12 MP RGB photo (4000x3000 from mate-backgrounds' Elephants) and a
//     1920x1080 desktop screenshot, each as PNG image data the way common
//     encoders write it (Paeth rows for the photo, Up rows for the
//     screenshot, zlib level 6, dynamic Huffman blocks) and as
//     stb_image_write's PNG writes it (fixed Huffman blocks);
//   - generated data (text, and photo-like rows) at zlib levels 1, 6 and 9.
// Both sides allocate their output buffer on every call, as a decode does
// (fast_reused_buffer: the inflater into one buffer, without the page faults).
//
//   scripts/bench.sh inflate [CPU [REPETITIONS]]   (pinned to one CPU, repetitions interleaved;
//                                                 prints medians and ratios to stb)
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deflate_streams.h"
#include "fixtures.h"
#include "inflate.h"
#include "reference_stb.h"
#include "workloads.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Stream {
    std::string name;
    Bytes zlib;
    size_t out_size;
};

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The concatenated IDAT data of a PNG file.
Bytes idat_of(const Bytes &png) {
    Bytes idat;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t len = be32(&png[pos]);
        if (pos + 12 + len > png.size()) break;
        if (memcmp(&png[pos + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), png.begin() + pos + 8, png.begin() + pos + 8 + len);
        pos += 12 + len;
    }
    return idat;
}

// Decodes with zlib to learn the output size (and check the stream).
size_t inflated_size(const Bytes &z) {
    z_stream s = {};
    inflateInit(&s);
    Bytes buf(1 << 20);
    size_t total = 0;
    s.next_in = const_cast<Bytef *>(z.data());
    s.avail_in = (uInt)z.size();
    int status;
    do {
        s.next_out = buf.data();
        s.avail_out = (uInt)buf.size();
        status = inflate(&s, Z_NO_FLUSH);
        total += buf.size() - s.avail_out;
    } while (status == Z_OK);
    inflateEnd(&s);
    if (status != Z_STREAM_END) {
        fprintf(stderr, "inflate_bench: a workload stream does not decode\n");
        exit(1);
    }
    return total;
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// PNG scanlines of an image with channels 3 or 4, every row with one filter (2 Up, 4 Paeth).
Bytes filtered_rows(const Image &img, int channels, int filter) {
    const size_t stride = (size_t)img.width * channels;
    Bytes rows;
    rows.reserve((stride + 1) * img.height);
    Bytes prev(stride, 0), cur(stride);
    for (int y = 0; y < img.height; y++) {
        for (int x = 0; x < img.width; x++)
            for (int c = 0; c < channels; c++) cur[(size_t)x * channels + c] = img.px[((size_t)y * img.width + x) * 4 + c];
        rows.push_back((uint8_t)filter);
        for (size_t i = 0; i < stride; i++) {
            const int a = i >= (size_t)channels ? cur[i - channels] : 0;
            const int b = prev[i];
            const int c = i >= (size_t)channels ? prev[i - channels] : 0;
            rows.push_back((uint8_t)(cur[i] - (filter == 2 ? b : paeth(a, b, c))));
        }
        prev = cur;
    }
    return rows;
}

std::vector<Stream> make_streams() {
    std::vector<Stream> streams;
    auto add = [&streams](const std::string &name, const Bytes &z) { streams.push_back({name, z, inflated_size(z)}); };
    const std::string samples = OVIMAR_SAMPLES_DIR;
    for (const auto &entry : std::filesystem::directory_iterator(samples)) {
        if (entry.path().extension() != ".png") continue;
        add("sample_" + entry.path().stem().string(), idat_of(read_bytes(entry.path().string())));
    }
    const std::string bg = kBackgrounds;
    const Image photo = crop(load_image(bg + "/abstract/Elephants_5640x3172.jpg"), 820, 86, 4000, 3000);
    add("photo_12MP_rgb_paeth_zlib6", zlib_compress(filtered_rows(photo, 3, 4), 6, Z_DEFAULT_STRATEGY));
    add("photo_12MP_rgba_stbiw", idat_of(stb_png_bytes(photo.width, photo.height, photo.px.data())));
    const Image shot = screenshot(load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png"), false);
    add("screenshot_1080p_rgba_up_zlib6", zlib_compress(filtered_rows(shot, 4, 2), 6, Z_DEFAULT_STRATEGY));
    add("screenshot_1080p_rgb_up_zlib6", zlib_compress(filtered_rows(shot, 3, 2), 6, Z_DEFAULT_STRATEGY));
    add("screenshot_1080p_rgba_stbiw", idat_of(stb_png_bytes(shot.width, shot.height, shot.px.data())));
    for (const SampleData &d : sample_data()) {
        if (d.name != "text-50000" && d.name != "image-rows") continue;
        // Larger copies of the generated data, 1-2 MB each.
        Bytes big;
        while (big.size() < (1u << 20)) big.insert(big.end(), d.bytes.begin(), d.bytes.end());
        if (d.name == "image-rows") big = filtered_rows(noisy_image(700, 500, 3), 4, 4);
        for (int level : {1, 6, 9})
            add("generated_" + d.name + "_level" + std::to_string(level), zlib_compress(big, level, Z_DEFAULT_STRATEGY));
    }
    return streams;
}

void bm_stb(benchmark::State &state, const Stream *s) {
    for (auto _ : state) {
        int len = 0;
        char *out = reference_zlib_decode(s->zlib.data(), (int)s->zlib.size(), (int)s->out_size, &len, 1);
        if (out == nullptr || (size_t)len != s->out_size) state.SkipWithError("stb failed");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * s->out_size));
}

// The inflater alone: one output buffer, its pages touched before the timing.
void bm_fast_reused_buffer(benchmark::State &state, const Stream *s) {
    unsigned char *out = (unsigned char *)malloc(s->out_size);
    memset(out, 0, s->out_size);
    for (auto _ : state) {
        size_t len = 0;
        if (!inflate_zlib(s->zlib.data(), s->zlib.size(), 1, out, s->out_size, &len) || len != s->out_size)
            state.SkipWithError("inflate_zlib declined");
        benchmark::DoNotOptimize(out);
    }
    free(out);
    state.SetBytesProcessed((int64_t)(state.iterations() * s->out_size));
}

void bm_fast(benchmark::State &state, const Stream *s) {
    for (auto _ : state) {
        unsigned char *out = (unsigned char *)malloc(s->out_size);
        size_t len = 0;
        if (!inflate_zlib(s->zlib.data(), s->zlib.size(), 1, out, s->out_size, &len) || len != s->out_size)
            state.SkipWithError("inflate_zlib declined");
        benchmark::DoNotOptimize(out);
        free(out);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * s->out_size));
}

}  // namespace

int main(int argc, char **argv) {
    static const std::vector<Stream> streams = make_streams();
    for (const Stream &s : streams) {
        // Same bytes first: the timing is of two decoders that agree.
        int len = 0;
        char *ref = reference_zlib_decode(s.zlib.data(), (int)s.zlib.size(), (int)s.out_size, &len, 1);
        Bytes out(s.out_size);
        size_t n = 0;
        const bool ok = inflate_zlib(s.zlib.data(), s.zlib.size(), 1, out.data(), out.size(), &n);
        if (ref == nullptr || !ok || n != (size_t)len || memcmp(ref, out.data(), n) != 0) {
            fprintf(stderr, "inflate_bench: %s: the decoders disagree\n", s.name.c_str());
            return 1;
        }
        free(ref);
        printf("# %s: %zu bytes in, %zu out\n", s.name.c_str(), s.zlib.size(), s.out_size);
        benchmark::RegisterBenchmark(("stb/" + s.name).c_str(), bm_stb, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fast/" + s.name).c_str(), bm_fast, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fast_reused_buffer/" + s.name).c_str(), bm_fast_reused_buffer, &s)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
