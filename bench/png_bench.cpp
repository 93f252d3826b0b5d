// The difference image's PNG encode, stb_image_write against the library's
// own writer (same bytes), on the 1080p screenshot diff and on a 12 MP photo
// diff; ovimar_diff as a whole against its floor, decoding both files plus
// the new encode; and the render pass (the grey and red pixels), plain
// scalar code against the SSE2 and AVX2 versions.
//
//   scripts/bench.sh png [Google Benchmark options]   (needs mate-backgrounds)
#include <stdio.h>
#include <stdlib.h>

#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "diff_render.h"
#include "fixtures.h"
#include "internal.h"
#include "match_rule.h"
#include "ovimar.h"
#include "png_write.h"
#include "reference_stb.h"
#include "stb_glue.h"
#include "workloads.h"

namespace {

struct Pair {
    std::string name, a, b;
    Image diff;                             // the difference image's pixels
    std::vector<unsigned char> canvas_a, canvas_r;  // the two canvases it is rendered from
};

void count_bytes(void *context, void *, int size) {
    *(size_t *)context += (size_t)size;
}

void file_write(void *context, void *data, int size) {
    fwrite(data, 1, (size_t)size, (FILE *)context);
}

void encode_with_stb(benchmark::State &state, const Pair *p) {
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        if (!stb_encode_rgba(FORMAT_PNG, count_bytes, &bytes, p->diff.width, p->diff.height, p->diff.px.data()))
            state.SkipWithError("stb failed");
    }
    state.counters["PNG_bytes"] = (double)bytes;
}

void encode_with_writer(benchmark::State &state, const Pair *p) {
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        if (!png_encode_rgba(count_bytes, &bytes, p->diff.width, p->diff.height, p->diff.px.data()))
            state.SkipWithError("writer failed");
    }
    state.counters["PNG_bytes"] = (double)bytes;
}

// The render pass as plain scalar code, one pixel at a time (the products
// tabulated, as the library once did): the reference for the vector versions.
void render_scalar(unsigned char *a, const unsigned char *r, uint64_t n) noexcept {
    static double red[256], green[256], blue[256];
    for (int v = 0; v < 256; v++) {
        red[v] = 0.299 * v;
        green[v] = 0.587 * v;
        blue[v] = 0.114 * v;
    }
    for (uint64_t i = 0; i < n; i++, a += 4, r += 4) {
        const bool differs = largest_channel_difference(a, r) > kMatchTolerance;
        const int l = (int)(red[a[0]] + green[a[1]] + blue[a[2]]);
        const int g = (int)(l * 0.4 + 130.0);
        const unsigned char grey = (unsigned char)(g > 255 ? 255 : g);
        a[0] = differs ? 255 : grey;
        a[1] = differs ? 0 : grey;
        a[2] = differs ? 0 : grey;
        a[3] = 255;
    }
}

void render(benchmark::State &state, const Pair *p, void (*fn)(unsigned char *, const unsigned char *, uint64_t) noexcept) {
    std::vector<unsigned char> work(p->canvas_a.size());
    const uint64_t n = (uint64_t)p->diff.width * (uint64_t)p->diff.height;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(work.data(), p->canvas_a.data(), work.size());
        state.ResumeTiming();
        fn(work.data(), p->canvas_r.data(), n);
        benchmark::DoNotOptimize(work.data());
    }
    if (memcmp(work.data(), p->diff.px.data(), work.size()) != 0) state.SkipWithError("not the difference image");
}

void whole_diff(benchmark::State &state, const Pair *p, const std::string &out) {
    for (auto _ : state) {
        if (!ovimar_diff(p->a.c_str(), p->b.c_str(), out.c_str())) state.SkipWithError(ovimar_last_error());
    }
}

// What ovimar_diff cannot avoid: decoding both files and writing the PNG.
void decode_and_encode(benchmark::State &state, const Pair *p, const std::string &out) {
    for (auto _ : state) {
        int w, h;
        unsigned char *a = reference_load(p->a.c_str(), &w, &h);
        unsigned char *b = reference_load(p->b.c_str(), &w, &h);
        FILE *f = fopen(out.c_str(), "wb");
        png_encode_rgba(file_write, f, p->diff.width, p->diff.height, p->diff.px.data());
        fclose(f);
        free(a);
        free(b);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // --write-pairs DIR: only write the two pairs (NAME-a.png, NAME-b.*) for
    // timing whole programs (scripts/bench.sh peers).
    const std::string pairs_dir = argc == 3 && std::string(argv[1]) == "--write-pairs" ? argv[2] : "";
    benchmark::Initialize(&argc, argv);
    TempDir tmp;
    const std::string bg = kBackgrounds;
    const Image wallpaper = load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png");
    write_png(tmp.path("shot-a.png"), screenshot(wallpaper, false));
    write_png(tmp.path("shot-b.png"), screenshot(wallpaper, true));
    const Image photo = crop(load_image(bg + "/abstract/Elephants_5640x3172.jpg"), 820, 86, 4000, 3000);
    write_png(tmp.path("photo.png"), photo);
    write_jpeg(tmp.path("photo-q75.jpg"), photo, 75);

    static std::vector<Pair> pairs = {
        {"screenshot_1080p", tmp.path("shot-a.png"), tmp.path("shot-b.png"), {}},
        {"photo_12MP_q75", tmp.path("photo.png"), tmp.path("photo-q75.jpg"), {}},
    };
    if (!pairs_dir.empty()) {
        for (const Pair &p : pairs) {
            const std::string ext = p.b.substr(p.b.rfind('.'));
            write_bytes(pairs_dir + "/" + p.name + "-a.png", read_bytes(p.a));
            write_bytes(pairs_dir + "/" + p.name + "-b" + ext, read_bytes(p.b));
        }
        return 0;
    }
    const std::string out = tmp.path("out.png");
    for (Pair &p : pairs) {
        if (!ovimar_diff(p.a.c_str(), p.b.c_str(), out.c_str())) return 2;
        p.diff = decode(out);
        canvas_pair canvases;
        if (!load_canvas_pair(p.a.c_str(), p.b.c_str(), &canvases)) return 2;
        const size_t bytes = (size_t)canvases.width * (size_t)canvases.height * 4;
        p.canvas_a.assign(canvases.a, canvases.a + bytes);
        p.canvas_r.assign(canvases.r, canvases.r + bytes);
        release_canvas_pair(&canvases);
        const Pair *pp = &p;
        benchmark::RegisterBenchmark(("encode_stb/" + p.name).c_str(), encode_with_stb, pp)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("encode_new/" + p.name).c_str(), encode_with_writer, pp)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar_diff/" + p.name).c_str(), whole_diff, pp, out)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode_plus_new_encode/" + p.name).c_str(), decode_and_encode, pp, out)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("render_scalar/" + p.name).c_str(), render, pp, render_scalar)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("render_sse2/" + p.name).c_str(), render, pp, render_diff_sse2)->Unit(benchmark::kMillisecond);
        if (render_diff_avx2_available())
            benchmark::RegisterBenchmark(("render_avx2/" + p.name).c_str(), render, pp, render_diff_avx2)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
