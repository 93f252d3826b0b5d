// The colour-tolerance rule (src/tolerance.cpp) on two 1920x1080 pairs at
// T = 0.1, anti-aliased pixels ignored and counted:
//   - sparse: the desktop screenshot against a copy with 0.25% of its pixels
//     (5184, scattered) changed, the usual case of a visual test;
//   - drift:  the screenshot against a copy whose every colour channel is 3
//     levels brighter (a pair whose bytes differ everywhere, under the
//     threshold everywhere).
// Each on the dispatching entry point (AVX2 where the processor has it),
// the SSE2 path and the one-pixel-at-a-time path, writing marks; and the
// worst case, the drift at T = 0 with anti-aliasing ignored (every pixel
// over the threshold and tested for anti-aliasing).
//
//   scripts/bench.sh tolerance [N]   this benchmark, then odiff on the same pairs (best of N runs)
//   ovimar_tolerance_bench --write-pairs DIR   only writes the pairs (NAME-a.png, NAME-b.png)
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "tolerance.h"
#include "workloads.h"

namespace {

struct Pair {
    std::string name;
    Image a, b;
    std::vector<uint8_t> marks;
};

uint8_t clamp(int v) {
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

Image sparse_change(const Image &a) {
    Image b = a;
    const uint64_t n = (uint64_t)a.width * (uint64_t)a.height;
    const uint64_t changed = n / 400;  // 0.25%
    uint32_t state = 2024;
    for (uint64_t k = 0; k < changed; k++) {
        state = state * 1664525u + 1013904223u;
        const uint64_t i = ((uint64_t)state * n) >> 32;
        for (int c = 0; c < 3; c++) b.px[i * 4 + c] = (uint8_t)(255 - b.px[i * 4 + c]);
    }
    return b;
}

Image drift(const Image &a, int levels) {
    Image b = a;
    for (size_t i = 0; i < b.px.size(); i++) {
        if (i % 4 != 3) b.px[i] = clamp(b.px[i] + levels);
    }
    return b;
}

using classify_fn = tolerance_counts(const unsigned char *, const unsigned char *, int, int, tolerance_rule,
                                     uint8_t *) noexcept;

void classify(benchmark::State &state, Pair *p, classify_fn *fn, double threshold, bool ignore_aa) {
    const tolerance_rule rule = {threshold, ignore_aa};
    tolerance_counts counts = {0, 0};
    for (auto _ : state) {
        counts = fn(p->a.px.data(), p->b.px.data(), p->a.width, p->a.height, rule, p->marks.data());
        benchmark::DoNotOptimize(counts);
        benchmark::ClobberMemory();
    }
    state.counters["counted"] = (double)counts.counted;
    state.counters["antialiased"] = (double)counts.antialiased;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)p->a.px.size() * 2);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string pairs_dir = argc == 3 && std::string(argv[1]) == "--write-pairs" ? argv[2] : "";
    benchmark::Initialize(&argc, argv);
    const Image shot = screenshot(load_image(std::string(kBackgrounds) + "/desktop/Ubuntu-Mate-Cold-no-logo.png"), false);
    static std::vector<Pair> pairs = {{"sparse_1080p", shot, sparse_change(shot), {}},
                                      {"drift3_1080p", shot, drift(shot, 3), {}}};
    if (!pairs_dir.empty()) {
        for (const Pair &p : pairs) {
            write_png(pairs_dir + "/" + p.name + "-a.png", p.a);
            write_png(pairs_dir + "/" + p.name + "-b.png", p.b);
        }
        return 0;
    }
    struct Path {
        const char *name;
        classify_fn *fn;
        bool available;
    };
    static const Path paths[] = {{"dispatch", classify_tolerance, true},
                                 {"sse2", classify_tolerance_sse2, true},
                                 {"avx2", classify_tolerance_avx2, tolerance_avx2_available()},
                                 {"scalar", classify_tolerance_scalar, true}};
    for (Pair &p : pairs) {
        p.marks.resize(p.a.px.size() / 4);
        for (const Path &path : paths) {
            if (!path.available) continue;
            for (bool ignore_aa : {true, false}) {
                const std::string name = "classify/" + p.name + "/" + path.name + (ignore_aa ? "/aa_ignored" : "/aa_counted");
                benchmark::RegisterBenchmark(name.c_str(), classify, &p, path.fn, 0.1, ignore_aa)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    // The worst case: every pixel over the threshold, each one tested for anti-aliasing.
    benchmark::RegisterBenchmark("classify/drift3_1080p/dispatch/threshold_0/aa_ignored", classify, &pairs[1],
                                 classify_tolerance, 0.0, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
