// Each exported call against its floor: the time stb itself needs for the
// same inputs (decoding both files, resizing when the sizes differ, encoding
// the difference image), built from the same stb headers with the same
// flags (the library's own stb unit). Prints the median time of each call,
// the floor, their ratio and the target, then the peak resident memory.
//
//   scripts/bench.sh floor [RUNS]     (needs mate-backgrounds for the photos)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "internal.h"
#include "large_alloc.h"
#include "reference_stb.h"
#include "stb_glue.h"

namespace {

const char *kBackgrounds = "/usr/share/backgrounds/mate";

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Image load_image(const std::string &path) {
    Image img = decode(path);
    if (img.width == 0) {
        fprintf(stderr, "cannot read %s (install mate-backgrounds: scripts/setup.sh --bench)\n", path.c_str());
        exit(2);
    }
    return img;
}

Image crop(const Image &src, int w, int h) {
    Image out(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; y++) memcpy(&out.px[(size_t)y * w * 4], &src.px[(size_t)y * src.width * 4], (size_t)w * 4);
    return out;
}

void fill(Image &img, int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) img.set(x, y, c);
}

// A desktop screenshot: a wallpaper, a panel and a window with lines of
// "text"; the second version has a changed button and one changed line.
Image screenshot(const Image &wallpaper, bool changed) {
    Image img = crop(wallpaper, 1920, 1080);
    fill(img, 0, 0, 1920, 28, {40, 44, 52, 255});
    fill(img, 300, 150, 1500, 850, {246, 246, 246, 255});
    fill(img, 300, 150, 1500, 190, {220, 222, 226, 255});
    for (int line = 0; line < 24; line++) {
        const int y = 220 + line * 24;
        const int len = 400 + (line * 137) % 600;
        for (int x = 340; x < 340 + len; x += 9) fill(img, x, y, x + 6, y + 10, {60, 60, 70, 255});
    }
    fill(img, 1300, 780, 1460, 820, changed ? Rgba{200, 60, 60, 255} : Rgba{60, 120, 200, 255});
    if (changed) fill(img, 340, 220 + 10 * 24, 900, 230 + 10 * 24, {246, 246, 246, 255});
    return img;
}

Image resized(const Image &src, int w, int h) {
    Image out(w, h, {0, 0, 0, 0});
    if (!stb_resize_rgba(src.px.data(), src.width, src.height, out.px.data(), w, h)) exit(2);
    return out;
}

struct file_sink {
    FILE *f;
};
void sink_write(void *context, void *data, int size) {
    fwrite(data, 1, (size_t)size, ((file_sink *)context)->f);
}

struct Workload {
    std::string name, a, b, diff_out;
};

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 7;
    TempDir tmp;
    const std::string bg = kBackgrounds;

    printf("preparing workloads from %s ...\n", kBackgrounds);
    const Image wallpaper = load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png");
    const Image shot_a = screenshot(wallpaper, false), shot_b = screenshot(wallpaper, true);
    write_png(tmp.path("shot-a.png"), shot_a);
    write_png(tmp.path("shot-b.png"), shot_b);
    write_png(tmp.path("shot-720p.png"), resized(shot_b, 1280, 720));
    write_bytes(tmp.path("shot-copy.png"), read_bytes(tmp.path("shot-a.png")));
    const std::string photo = bg + "/abstract/Elephants_5640x3172.jpg";
    write_with_stb(tmp.path("photo-q90.jpg"), load_image(photo), "jpg");

    const std::vector<Workload> workloads = {
        {"1920x1080 PNG screenshots, small change", tmp.path("shot-a.png"), tmp.path("shot-b.png"), tmp.path("d.png")},
        {"5640x3172 JPEG photo vs re-encode", photo, tmp.path("photo-q90.jpg"), tmp.path("d.jpg")},
        {"1920x1080 PNG vs 1280x720 PNG", tmp.path("shot-a.png"), tmp.path("shot-720p.png"), tmp.path("d.png")},
        {"two byte-identical 1920x1080 PNGs", tmp.path("shot-a.png"), tmp.path("shot-copy.png"), tmp.path("d.png")},
    };

    printf("\n%-40s %-11s %10s %10s %7s  %s\n", "workload", "call", "call ms", "floor ms", "ratio", "target");
    for (const Workload &wl : workloads) {
        int w = 0, h = 0, wb = 0, hb = 0;
        unsigned char *a = load_rgba(wl.a.c_str(), &w, &h);
        unsigned char *b = load_rgba(wl.b.c_str(), &wb, &hb);
        const bool resize = w != wb || h != hb;
        const bool identical_files = read_bytes(wl.a) == read_bytes(wl.b);
        const bool jpeg = wl.diff_out.size() > 4 && wl.diff_out.compare(wl.diff_out.size() - 4, 4, ".jpg") == 0;
        const image_format format = jpeg ? FORMAT_JPEG : FORMAT_PNG;
        // The encode floor encodes the very pixels of the difference image
        // (content changes an encoder's speed).
        const std::string rendered = tmp.path("rendered.png");
        if (!ovimar_diff(wl.a.c_str(), wl.b.c_str(), rendered.c_str())) exit(2);
        const Image diff_pixels = decode(rendered);

        // Floors hold what a comparison must hold: both decoded images,
        // and a freshly allocated canvas for the resized one.
        unsigned char *held = nullptr;
        auto decode_floor = [&] {
            int x, y;
            held = reference_load(wl.a.c_str(), &x, &y);
            unsigned char *second = reference_load(wl.b.c_str(), &x, &y);
            free(second);
        };
        auto resize_floor = [&] {
            if (!resize) return;
            unsigned char *out = (unsigned char *)malloc((size_t)w * h * 4);
            stb_resize_rgba(b, wb, hb, out, w, h);
            free(out);
        };
        auto encode_floor = [&] {
            file_sink sink = {fopen(tmp.path("floor-out").c_str(), "wb")};
            stb_encode_rgba(format, sink_write, &sink, w, h, diff_pixels.px.data());
            fclose(sink.f);
        };
        struct Row {
            const char *call;
            std::function<void()> run;
            bool encodes;
        } rows[] = {
            {"similarity", [&] { ovimar_similarity(wl.a.c_str(), wl.b.c_str()); }, false},
            {"stats", [&] { ovimar_stats(wl.a.c_str(), wl.b.c_str()); }, false},
            {"perceptual", [&] { ovimar_perceptual(wl.a.c_str(), wl.b.c_str()); }, false},
            {"diff", [&] { ovimar_diff(wl.a.c_str(), wl.b.c_str(), wl.diff_out.c_str()); }, true},
        };
        for (const Row &row : rows) {
            // Call and floor run back to back, in alternating order, and the
            // ratio is the median of the per-run ratios: slow drifts of the
            // machine cancel out.
            std::vector<double> call_ms, floor_ms, ratios;
            auto time_floor = [&] {
                const double t0 = now_ms();
                decode_floor();
                // The perceptual hash thumbnails each image; it never resizes.
                if (strcmp(row.call, "perceptual") != 0) resize_floor();
                if (row.encodes) encode_floor();
                free(held);
                return now_ms() - t0;
            };
            auto time_call = [&] {
                const double t0 = now_ms();
                row.run();
                return now_ms() - t0;
            };
            for (int i = 0; i < runs; i++) {
                double f, c;
                if (i % 2 == 0) {
                    f = time_floor();
                    c = time_call();
                } else {
                    c = time_call();
                    f = time_floor();
                }
                floor_ms.push_back(f);
                call_ms.push_back(c);
                ratios.push_back(c / f);
            }
            const double c = median(call_ms), f = median(floor_ms);
            const char *target = identical_files && !row.encodes ? "<= 0.55" : "<= 1.05";
            printf("%-40s %-11s %10.2f %10.2f %7.3f  %s\n", wl.name.c_str(), row.call, c, f, median(ratios), target);
            fflush(stdout);
        }
        large_free(a);
        large_free(b);
    }
    // A 54-byte 24-bit BMP header that declares 1 x 16777216 pixels and
    // holds none: stb's stdio reader reads and seeks once per row past the
    // end, seconds in all. The library's loader must stay far below that.
    {
        std::vector<uint8_t> tall = {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 24, 0};
        tall.resize(54, 0);
        const std::string path = tmp.path("tall.bmp");
        write_bytes(path, tall);
        std::vector<double> loader_ms, stdio_ms;
        for (int i = 0; i < (runs < 3 ? runs : 3); i++) {
            int w = 0, h = 0;
            double t0 = now_ms();
            large_free(load_rgba(path.c_str(), &w, &h));
            loader_ms.push_back(now_ms() - t0);
            t0 = now_ms();
            free(reference_load(path.c_str(), &w, &h));
            stdio_ms.push_back(now_ms() - t0);
        }
        const double c = median(loader_ms), f = median(stdio_ms);
        printf("\n%-40s %-11s %10s %10s %7s  %s\n", "workload", "call", "loader ms", "stdio ms", "ratio", "target");
        printf("%-40s %-11s %10.2f %10.2f %7.3f  %s\n", "54-byte BMP header, 1x16777216 24-bit", "load", c, f, c / f, "<= 0.25");
    }

    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("\npeak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
