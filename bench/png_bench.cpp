// The difference image's PNG encode, stb_image_write against the library's
// own writer (same bytes), on the 1080p screenshot diff and on a 12 MP photo
// diff; and ovimar_diff as a whole against its floor, decoding both files
// plus the new encode.
//
//   scripts/bench.sh png [Google Benchmark options]   (needs mate-backgrounds)
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures.h"
#include "ovimar.h"
#include "png_write.h"
#include "reference_stb.h"
#include "stb_glue.h"
#include "workloads.h"

namespace {

struct Pair {
    std::string name, a, b;
    Image diff;  // the difference image's pixels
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
    const std::string out = tmp.path("out.png");
    for (Pair &p : pairs) {
        if (!ovimar_diff(p.a.c_str(), p.b.c_str(), out.c_str())) return 2;
        p.diff = decode(out);
        const Pair *pp = &p;
        benchmark::RegisterBenchmark(("encode_stb/" + p.name).c_str(), encode_with_stb, pp)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("encode_new/" + p.name).c_str(), encode_with_writer, pp)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar_diff/" + p.name).c_str(), whole_diff, pp, out)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decode_plus_new_encode/" + p.name).c_str(), decode_and_encode, pp, out)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
