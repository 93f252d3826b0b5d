// Cost of the perceptual hash: the transform alone (thumbnail and DCT of an
// already decoded image) against a whole ovimar_perceptual call, whose time
// is almost all decoding.
//
//   scripts/bench.sh            (or build/bench/ovimar_phash_bench)
#include <stdlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "fixtures.h"
#include "internal.h"
#include "large_alloc.h"

namespace {

const int kWidth = 3000, kHeight = 2000;

// Members are built in declaration order, so dir must stay ahead of the paths taken from it. The
// constructor body runs last and writes both PNGs there.
struct Inputs {
    TempDir dir;
    Image a = noisy_image(kWidth, kHeight, 1);
    std::string path_a = dir.path("a.png"), path_b = dir.path("b.png");
    Inputs() {
        write_png(path_a, a);
        write_png(path_b, noisy_image(kWidth, kHeight, 2));
    }
};

// The static is built on the first call and shared by the benchmarks below, so the two PNGs are
// written once per process.
Inputs &inputs() {
    static Inputs in;
    return in;
}

void BM_HashTransform(benchmark::State &state) {
    const Image &img = inputs().a;
    for (auto _ : state) {
        double thumb[32][32];
        phash_thumbnail(img.px.data(), img.width, img.height, thumb);
        benchmark::DoNotOptimize(phash_of_thumbnail(thumb));
    }
}

// The thumbnail is made once, before the timed loop, so the gap between this and BM_HashTransform
// is the cost of phash_thumbnail.
void BM_HashOfThumbnail(benchmark::State &state) {
    double thumb[32][32];
    phash_thumbnail(inputs().a.px.data(), kWidth, kHeight, thumb);
    for (auto _ : state) benchmark::DoNotOptimize(phash_of_thumbnail(thumb));
}

// Loads and frees the same two files that BM_Perceptual compares; what that call takes beyond this
// time is roughly its work after decoding.
void BM_DecodeBothFiles(benchmark::State &state) {
    for (auto _ : state) {
        int w, h;
        large_free(load_rgba(inputs().path_a.c_str(), &w, &h));
        large_free(load_rgba(inputs().path_b.c_str(), &w, &h));
    }
}

void BM_Perceptual(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ovimar_perceptual(inputs().path_a.c_str(), inputs().path_b.c_str()));
    }
}

}  // namespace

BENCHMARK(BM_HashTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashOfThumbnail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBothFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Perceptual)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
