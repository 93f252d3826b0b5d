// PNG decoding: the library's decode of a file's bytes (the fast PNG path)
// against stbi_load_from_memory of the reference stb build, per image
// class, with the fast path's time split into the chunk walk and inflate
// and the rest (unfiltering into RGBA). The runs are interleaved (stb,
// library, inflate only; repeated), and the ratios to stb's time of the
// same run are printed at the end, from CPU time (the process's own, page
// faults included), which other work on a shared machine disturbs less
// than wall time.
//
//   scripts/bench.sh decode [Google Benchmark options]   (needs mate-backgrounds)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "fixtures.h"
#include "internal.h"
#include "large_alloc.h"
#include "png_decode.h"
#include "png_files.h"
#include "reference_stb.h"
#include "workloads.h"

namespace {

struct Workload {
    std::string name;
    std::vector<uint8_t> png;
};

// Packed pixels of the image with 1 (grey from red), 3 or 4 channels.
std::vector<uint8_t> channels_of(const Image &img, int channels) {
    std::vector<uint8_t> out;
    out.reserve((size_t)img.width * img.height * channels);
    for (size_t i = 0; i < img.px.size(); i += 4) {
        if (channels == 1) {
            out.push_back((uint8_t)((img.px[i] * 77 + img.px[i + 1] * 150 + img.px[i + 2] * 29) >> 8));
        } else {
            out.insert(out.end(), img.px.begin() + i, img.px.begin() + i + channels);
        }
    }
    return out;
}

Workload make(const std::string &name, const Image &img, int channels) {
    const std::vector<uint8_t> px = channels_of(img, channels);
    return Workload{name, stb_png_bytes_of(img.width, img.height, channels, px.data())};
}

// The same rows and filters with zlib's compression at `level` (as libpng
// writes, in browsers' screenshots for one): longer matches than
// stb_image_write finds, so the inflate takes a smaller share.
Workload recompressed(const Workload &w, int level) {
    const std::vector<uint8_t> &png = w.png;
    std::vector<uint8_t> ihdr(png.begin() + 16, png.begin() + 29), z;
    for (size_t pos = 8; pos + 8 <= png.size();) {
        const uint32_t len = (uint32_t)png[pos] << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        if (memcmp(&png[pos + 4], "IDAT", 4) == 0) z.insert(z.end(), png.begin() + pos + 8, png.begin() + pos + 8 + len);
        pos += 12 + (size_t)len;
    }
    const uint32_t width = (uint32_t)ihdr[0] << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3];
    const uint32_t height = (uint32_t)ihdr[4] << 24 | ihdr[5] << 16 | ihdr[6] << 8 | ihdr[7];
    const int channels = ihdr[9] == 0 ? 1 : ihdr[9] == 4 ? 2 : ihdr[9] == 2 ? 3 : 4;
    uLongf raw_len = (uLongf)((size_t)width * channels + 1) * height;
    std::vector<uint8_t> raw(raw_len);
    if (uncompress(raw.data(), &raw_len, z.data(), (uLong)z.size()) != Z_OK) exit(2);
    uLongf out_len = compressBound(raw_len);
    std::vector<uint8_t> out(out_len);
    if (compress2(out.data(), &out_len, raw.data(), raw_len, level) != Z_OK) exit(2);
    out.resize(out_len);
    return Workload{w.name + "_zlib" + std::to_string(level), png_with_chunks({{"IHDR", ihdr}, {"IDAT", out}, {"IEND", {}}})};
}

void decode_with_stb(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        int x = 0, y = 0;
        unsigned char *p = reference_load_memory(w->png.data(), (int)w->png.size(), &x, &y);
        if (p == nullptr) state.SkipWithError("stb failed");
        free(p);
    }
}

void decode_with_library(benchmark::State &state, const Workload *w) {
    int x = 0, y = 0, channels = 0;
    unsigned char *first = png_fast_decode(w->png.data(), w->png.size(), &x, &y, &channels);
    if (first == nullptr) state.SkipWithError("the fast path left the file to stb");
    large_free(first);
    for (auto _ : state) {
        unsigned char *p = decode_image_bytes(w->png.data(), w->png.size(), &x, &y);
        if (p == nullptr) state.SkipWithError("decode failed");
        large_free(p);
    }
}

void inflate_only(benchmark::State &state, const Workload *w) {
    for (auto _ : state) {
        if (png_fast_inflate_only(w->png.data(), w->png.size()) == 0) state.SkipWithError("inflate failed");
    }
}

// Keeps each run's CPU time per iteration (the median of repetitions when
// there are several) and prints the ratios after the usual table.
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
        printf("\n%-28s %10s %10s %10s %8s %16s\n", "image (CPU time)", "stb ms", "ovimar ms", "inflate ms", "ratio",
               "inflate share");
        for (const auto &[name, t] : times_) {
            if (name.rfind("stb/", 0) != 0) continue;
            const std::string image = name.substr(4);
            const auto lib = times_.find("ovimar/" + image), inf = times_.find("inflate/" + image);
            if (lib == times_.end() || inf == times_.end()) continue;
            printf("%-28s %10.2f %10.2f %10.2f %8.3f %15.0f%%\n", image.c_str(), t, lib->second, inf->second,
                   lib->second / t, 100.0 * inf->second / lib->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> seen_median_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const std::string bg = kBackgrounds;
    const Image wallpaper = load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png");
    const Image shot = screenshot(wallpaper, false);
    // A user interface on a smooth background: long runs and matches, as in
    // screenshots of web pages.
    Image smooth(1920, 1080, {0, 0, 0, 255});
    for (int y = 0; y < 1080; y++)
        for (int x = 0; x < 1920; x++)
            smooth.set(x, y, {(uint8_t)(200 + x / 40), (uint8_t)(210 + y / 30), (uint8_t)(230 - (x + y) / 80), 255});
    const Image ui = screenshot(smooth, false);
    const Image photo = crop(load_image(bg + "/abstract/Elephants_5640x3172.jpg"), 820, 86, 4000, 3000);
    static std::vector<Workload> workloads = {
        make("screenshot_1080p_rgb", shot, 3),
        make("screenshot_1080p_rgba", shot, 4),
        make("screenshot_720p_rgb", resized(shot, 1280, 720), 3),
        make("ui_1080p_rgb", ui, 3),
        make("ui_1080p_rgba", ui, 4),
        make("photo_12MP_rgb", photo, 3),
        make("photo_12MP_rgba", photo, 4),
        make("photo_1080p_grey", crop(photo, 0, 0, 1920, 1080), 1),
    };
    for (size_t i : {0, 3, 4}) workloads.push_back(recompressed(workloads[i], 6));
    for (const Workload &w : workloads) {
        benchmark::RegisterBenchmark(("stb/" + w.name).c_str(), decode_with_stb, &w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ovimar/" + w.name).c_str(), decode_with_library, &w)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("inflate/" + w.name).c_str(), inflate_only, &w)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
