// JPEG decoding: the library's decode of a file's bytes (the fast JPEG
// path, else stb) against stbi_load_from_memory of the reference stb
// build, per image class: 12-megapixel photos at 4:2:0, 4:2:2 and 4:4:4
// (baseline, made by cjpeg from a mate-backgrounds photo) and progressive,
// the original progressive photo, a baseline wallpaper as shipped, and a
// 1080p screenshot at q90 4:2:0. The library runs three times: with the
// allocator as it ships (huge pages while they come fast), with its huge
// pages off (large blocks mapped on small pages), and with every buffer
// from the C library. The runs are interleaved, and the ratios to
// stb's CPU time of the same run are printed at the end.
//
//   scripts/bench.sh jpeg [Google Benchmark options]   (needs mate-backgrounds and cjpeg)
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures.h"
#include "internal.h"
#include "jpeg_decode.h"
#include "jpeg_files.h"
#include "large_alloc.h"
#include "reference_stb.h"
#include "workloads.h"

namespace {

struct Workload {
    std::string name;
    std::vector<uint8_t> jpeg;
};

void decode_with_stb(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        int x = 0, y = 0;
        unsigned char *p = reference_load_memory(w->jpeg.data(), (int)w->jpeg.size(), &x, &y);
        if (p == nullptr) state.SkipWithError("stb failed");
        free(p);
    }
}

void decode_with_library(benchmark::State &state, const Workload *w, large_alloc_mode mode) {
    large_alloc_set_mode(mode);
    int x = 0, y = 0;
    for (auto _ : state) {
        unsigned char *p = decode_image_bytes(w->jpeg.data(), w->jpeg.size(), &x, &y);
        if (p == nullptr) state.SkipWithError("decode failed");
        large_free(p);
    }
    large_alloc_set_mode(LARGE_ALLOC_HUGE_PAGES);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            const std::string base = aggregate ? name.substr(0, name.rfind('_')) : name;
            if (!aggregate && seen_median_.count(base)) continue;
            if (aggregate) seen_median_[base] = true;
            times_[base] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\n%-30s %5s %8s %10s %6s %12s %6s %12s %6s\n", "image (CPU time)", "path", "stb ms", "ovimar ms",
               "ratio", "small pages", "ratio", "C library", "ratio");
        for (const auto &[name, t] : times_) {
            if (name.rfind("stb/", 0) != 0) continue;
            const std::string image = name.substr(4);
            const auto lib = times_.find("ovimar/" + image), small = times_.find("ovimar_small_pages/" + image),
                       plain = times_.find("ovimar_c_library/" + image);
            if (lib == times_.end() || small == times_.end() || plain == times_.end()) continue;
            printf("%-30s %5s %8.2f %10.2f %6.3f %12.2f %6.3f %12.2f %6.3f\n", image.c_str(),
                   fast_[image] ? "fast" : "stb", t, lib->second, lib->second / t, small->second, small->second / t,
                   plain->second, plain->second / t);
        }
    }
    std::map<std::string, bool> fast_;

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> seen_median_;
};

Workload made(const std::string &name, const Image &img, const std::string &options) {
    Workload w{name, cjpeg_image(img, options)};
    if (w.jpeg.empty()) {
        fprintf(stderr, "cjpeg failed (install libjpeg-turbo-progs: scripts/setup.sh --bench)\n");
        exit(2);
    }
    return w;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const std::string bg = kBackgrounds;
    const std::string elephants = bg + "/abstract/Elephants_5640x3172.jpg";
    const Image photo = crop(load_image(elephants), 820, 86, 4000, 3000);
    const Image shot = screenshot(load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png"), false);
    static std::vector<Workload> workloads = {
        made("photo_12MP_q75_422", photo, "-quality 75 -sample 2x1"),
        made("photo_12MP_q90_420", photo, "-quality 90 -sample 2x2"),
        made("photo_12MP_q90_444", photo, "-quality 90 -sample 1x1"),
        made("photo_12MP_progressive_422", photo, "-quality 90 -sample 2x1 -progressive"),
        Workload{"photo_18MP_progressive_file", read_bytes(elephants)},
        Workload{"wallpaper_2560x1920_422_file", read_bytes(bg + "/nature/Wood.jpg")},
        made("screenshot_1080p_q90_420", shot, "-quality 90 -sample 2x2"),
    };
    static RatioReporter reporter;
    for (const Workload &w : workloads) {
        int x = 0, y = 0, channels = 0;
        unsigned char *first = jpeg_fast_decode(w.jpeg.data(), w.jpeg.size(), &x, &y, &channels);
        reporter.fast_[w.name] = first != nullptr;
        large_free(first);
        benchmark::RegisterBenchmark(("stb/" + w.name).c_str(), decode_with_stb, &w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar/" + w.name).c_str(), decode_with_library, &w, LARGE_ALLOC_HUGE_PAGES)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar_small_pages/" + w.name).c_str(), decode_with_library, &w,
                                     LARGE_ALLOC_SMALL_PAGES)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar_c_library/" + w.name).c_str(), decode_with_library, &w,
                                     LARGE_ALLOC_PLAIN)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
