// Each exported call against its floor: the time stb itself needs for the
// same inputs with the C library's allocator (decoding both files with the
// reference stb build, resizing when the sizes differ, encoding the
// difference image). Three ways are timed for each workload and call:
//   floor  stb alone, every buffer from malloc/calloc;
//   4 KiB  the library with its allocator forced onto the C library's (the
//          library as it was before its buffers moved to huge pages);
//   huge   the library as it ships.
// Each is measured in a fresh process per call (this program runs itself
// once per call: the first call's page faults, cold caches and all) and
// repeated in one process (a batch worker, a test runner; the first call is
// left out). The fresh runs of the three ways alternate. Printed: median,
// p90 and maximum milliseconds, each process's peak resident memory, the
// huge/floor ratios, and per way the kernel's transparent-huge-page and
// compaction counters over the fresh runs (/proc/vmstat; machine-wide, so
// other load counts too).
//
//   scripts/bench.sh floor [RUNS [WORKLOAD]]   (needs mate-backgrounds for the photos)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_files.h"
#include "internal.h"
#include "large_alloc.h"
#include "png_write.h"
#include "reference_stb.h"
#include "stb_glue.h"
#include "workloads.h"

namespace {

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nearest rank: the smallest value that at least 90 % of the runs reach.
double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() * 9 + 9) / 10 - 1];
}

double largest(const std::vector<double> &v) {
    return *std::max_element(v.begin(), v.end());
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


// ---- one measuring process -------------------------------------------------

const char *const kWays[] = {"floor", "4KiB", "huge"};
const int kWayCount = 3;

// The machine-wide counters that tell where a slow huge-page call went:
// huge pages faulted in, faults that fell back to small pages, and
// allocations that stalled to compact memory.
struct vm_counters {
    long long thp_fault_alloc, thp_fault_fallback, compact_stall;
};

vm_counters read_vmstat() {
    vm_counters c = {0, 0, 0};
    FILE *f = fopen("/proc/vmstat", "r");
    if (f == nullptr) return c;
    char name[64];
    long long value;
    while (fscanf(f, "%63s %lld", name, &value) == 2) {
        if (strcmp(name, "thp_fault_alloc") == 0) c.thp_fault_alloc = value;
        if (strcmp(name, "thp_fault_fallback") == 0) c.thp_fault_fallback = value;
        if (strcmp(name, "compact_stall") == 0) c.compact_stall = value;
    }
    fclose(f);
    return c;
}

double cpu_ms(const timeval &t) {
    return t.tv_sec * 1e3 + t.tv_usec / 1e3;
}

// --child WAY CALL A B OUT RENDERED REPEAT: runs the call REPEAT times and
// prints one line per run: milliseconds and the three counters' growth.
int child_main(char **argv) {
    const std::string way = argv[0], call = argv[1];
    const char *a = argv[2], *b = argv[3], *out = argv[4], *rendered = argv[5];
    const int repeat = atoi(argv[6]);
    if (way != "huge") large_alloc_set_mode(LARGE_ALLOC_PLAIN);
    const bool encodes = call == "diff";
    const size_t n = strlen(out);
    const image_format format = n > 4 && strcmp(out + n - 4, ".jpg") == 0 ? FORMAT_JPEG : FORMAT_PNG;
    // The encode floor encodes the very pixels of the difference image
    // (content changes an encoder's speed); they are read before timing.
    Image diff_pixels;
    if (way == "floor" && encodes) diff_pixels = decode(rendered);

    // The floor holds what a comparison must hold: both decoded images, and
    // a fresh canvas for the second when the sizes differ (the perceptual
    // hash thumbnails each image and never resizes).
    auto floor = [&] {
        int w = 0, h = 0, wb = 0, hb = 0;
        unsigned char *first = reference_load(a, &w, &h);
        unsigned char *second = reference_load(b, &wb, &hb);
        if (call != "perceptual" && (w != wb || h != hb)) {
            unsigned char *canvas = (unsigned char *)malloc((size_t)w * h * 4);
            stb_resize_rgba(second, wb, hb, canvas, w, h);
            free(canvas);
        }
        free(second);
        if (encodes) {
            file_sink sink = {fopen(out, "wb")};
            if (format == FORMAT_PNG) {
                png_encode_rgba(sink_write, &sink, w, h, diff_pixels.px.data());
            } else {
                stb_encode_rgba(format, sink_write, &sink, w, h, diff_pixels.px.data());
            }
            fclose(sink.f);
        }
        free(first);
    };
    auto library = [&] {
        if (call == "similarity") ovimar_similarity(a, b);
        if (call == "stats") ovimar_stats(a, b);
        if (call == "perceptual") ovimar_perceptual(a, b);
        if (encodes) ovimar_diff(a, b, out);
    };
    for (int i = 0; i < repeat; i++) {
        const vm_counters before = read_vmstat();
        rusage u0, u1;
        getrusage(RUSAGE_SELF, &u0);
        const double t0 = now_ms();
        if (way == "floor") {
            floor();
        } else {
            library();
        }
        const double ms = now_ms() - t0;
        getrusage(RUSAGE_SELF, &u1);
        const vm_counters after = read_vmstat();
        printf("%.4f %lld %lld %lld %.3f %.3f %ld\n", ms, after.thp_fault_alloc - before.thp_fault_alloc,
               after.thp_fault_fallback - before.thp_fault_fallback, after.compact_stall - before.compact_stall,
               cpu_ms(u1.ru_utime) - cpu_ms(u0.ru_utime), cpu_ms(u1.ru_stime) - cpu_ms(u0.ru_stime),
               u1.ru_minflt - u0.ru_minflt);
    }
    // The process's own high-water mark (the rusage of a spawned child
    // starts from its parent's).
    long peak_kib = 0;
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, "VmHWM:", 6) == 0) peak_kib = atol(line + 6);
    }
    if (status != nullptr) fclose(status);
    printf("peak %ld\n", peak_kib);
    return 0;
}

struct run {
    double ms;
    vm_counters grew;
    double user_ms, system_ms;
    long minor_faults;
};

struct measured {
    std::vector<run> runs;
    double peak_rss_mib;
};

// Runs this program as a child and reads its lines.
measured spawn_child(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const std::string &s : args) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    if (posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ) != 0) exit(2);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    measured m;
    FILE *in = fdopen(fds[0], "r");
    run r;
    while (fscanf(in, "%lf %lld %lld %lld %lf %lf %ld", &r.ms, &r.grew.thp_fault_alloc, &r.grew.thp_fault_fallback,
                  &r.grew.compact_stall, &r.user_ms, &r.system_ms, &r.minor_faults) == 7) {
        m.runs.push_back(r);
    }
    long peak_kib = 0;
    if (fscanf(in, "peak %ld", &peak_kib) != 1) peak_kib = 0;
    fclose(in);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak_kib == 0) {
        fprintf(stderr, "a measuring process failed\n");
        exit(2);
    }
    m.peak_rss_mib = peak_kib / 1024.0;
    return m;
}

std::vector<double> times(const std::vector<run> &runs) {
    std::vector<double> v;
    for (const run &r : runs) v.push_back(r.ms);
    return v;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 9 && strcmp(argv[1], "--child") == 0) return child_main(argv + 2);
    const int runs = argc > 1 ? atoi(argv[1]) : 15;
    if (runs < 1) return 2;
    // Only the workloads whose name holds this text, and no tall-header case.
    const char *only = argc > 2 ? argv[2] : nullptr;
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

    printf("%d fresh processes and %d repeated calls per way; ms: median / p90 / max; RSS: peak MiB;\n"
           "per fresh call: huge-page faults, their fallbacks to small pages, compaction stalls;\n"
           "median kernel time of a call\n", runs, runs);
    printf("\n%-40s %-11s %-5s %22s %6s %22s %6s  %-21s  %s\n", "workload", "call", "way", "fresh ms", "RSS",
           "repeated ms", "RSS", "THP/fallback/stall", "system ms fresh/repeated");
    for (const Workload &wl : workloads) {
        if (only != nullptr && wl.name.find(only) == std::string::npos) continue;
        const std::string rendered = tmp.path("rendered.png");
        if (!ovimar_diff(wl.a.c_str(), wl.b.c_str(), rendered.c_str())) exit(2);
        for (const char *call : {"similarity", "stats", "perceptual", "diff"}) {
            measured fresh[kWayCount], repeated[kWayCount];
            auto args = [&](int way, int repeat) {
                return std::vector<std::string>{"--child", kWays[way], call, wl.a, wl.b, wl.diff_out, rendered,
                                                std::to_string(repeat)};
            };
            fresh[0].peak_rss_mib = fresh[1].peak_rss_mib = fresh[2].peak_rss_mib = 0;
            for (int i = 0; i < runs; i++) {
                for (int k = 0; k < kWayCount; k++) {
                    const int way = (i + k) % kWayCount;
                    const measured m = spawn_child(args(way, 1));
                    fresh[way].runs.insert(fresh[way].runs.end(), m.runs.begin(), m.runs.end());
                    fresh[way].peak_rss_mib = std::max(fresh[way].peak_rss_mib, m.peak_rss_mib);
                }
            }
            for (int way = 0; way < kWayCount; way++) {
                repeated[way] = spawn_child(args(way, runs + 1));
                repeated[way].runs.erase(repeated[way].runs.begin());
            }
            for (int way = 0; way < kWayCount; way++) {
                const std::vector<double> f = times(fresh[way].runs), r = times(repeated[way].runs);
                double thp = 0, fallback = 0, stall = 0;
                std::vector<double> fresh_system, repeated_system;
                for (const run &x : fresh[way].runs) {
                    thp += x.grew.thp_fault_alloc;
                    fallback += x.grew.thp_fault_fallback;
                    stall += x.grew.compact_stall;
                    fresh_system.push_back(x.system_ms);
                }
                for (const run &x : repeated[way].runs) repeated_system.push_back(x.system_ms);
                char fresh_ms[64], repeated_ms[64];
                snprintf(fresh_ms, sizeof fresh_ms, "%.1f / %.1f / %.1f", median(f), p90(f), largest(f));
                snprintf(repeated_ms, sizeof repeated_ms, "%.1f / %.1f / %.1f", median(r), p90(r), largest(r));
                printf("%-40s %-11s %-5s %22s %6.1f %22s %6.1f  %5.1f / %3.1f / %3.1f  %6.1f / %6.1f\n",
                       way == 0 ? wl.name.c_str() : "", way == 0 ? call : "", kWays[way], fresh_ms,
                       fresh[way].peak_rss_mib, repeated_ms, repeated[way].peak_rss_mib, thp / runs, fallback / runs,
                       stall / runs, median(fresh_system), median(repeated_system));
            }
            const std::vector<double> ff = times(fresh[0].runs), fh = times(fresh[2].runs);
            const std::vector<double> rf = times(repeated[0].runs), rh = times(repeated[2].runs);
            printf("%52s huge/floor: fresh median %.3f, p90 %.3f; repeated median %.3f, p90 %.3f;"
                   " peak RSS huge/4KiB fresh %.3f, repeated %.3f\n",
                   "", median(fh) / median(ff), p90(fh) / p90(ff), median(rh) / median(rf), p90(rh) / p90(rf),
                   fresh[2].peak_rss_mib / fresh[1].peak_rss_mib, repeated[2].peak_rss_mib / repeated[1].peak_rss_mib);
            fflush(stdout);
        }
    }
    // A 54-byte 24-bit BMP header that declares 1 x 16777216 pixels and
    // holds none: stb's stdio reader reads and seeks once per row past the
    // end, seconds in all. The library's loader must stay far below that.
    if (only == nullptr) {
        const std::string path = tmp.path("tall.bmp");
        write_bytes(path, bmp_header(1, 1 << 24));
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

    return 0;
}
