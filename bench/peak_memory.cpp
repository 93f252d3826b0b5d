// Peak resident memory of each exported call against the canvas size
// (W x H x 4 bytes), for images of 1 to 50 megapixels. Each call runs in a
// fresh process, so one call's peak is not hidden by an earlier one's.
//
//   build-bench/bench/ovimar_peak_memory [MEGAPIXELS...]   (default 1 4 12 25 50)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "ovimar.h"

namespace {

// Peak resident set of this process so far, in KiB (VmHWM).
long peak_kib() {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 when the file has no VmHWM line, the same result as when it cannot be opened.
    long kib = -1;
    while (fgets(line, sizeof line, f)) {
        // The six characters compared are the label with its colon; strtol then skips the padding
        // and stops at the unit after the number.
        if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
    }
    fclose(f);
    return kib;
}

// Measure mode: one call, then "before after" peaks in KiB on stdout.
int measure(const std::string &call, const char *a, const char *b, const char *out) {
    // The baseline holds what starting the process and loading its libraries took, so that the
    // caller can subtract it.
    const long before = peak_kib();
    bool ok = false;
    if (call == "similarity") ok = ovimar_similarity(a, b) >= 0.0f;
    if (call == "stats") ok = ovimar_stats(a, b) != nullptr;
    if (call == "diff") ok = ovimar_diff(a, b, out) == 1;
    if (call == "perceptual") ok = ovimar_perceptual(a, b) >= 0.0f;
    // An unknown call name also ends here, since no branch set ok.
    if (!ok) {
        fprintf(stderr, "%s failed: %s\n", call.c_str(), ovimar_last_error());
        return 1;
    }
    // The second reading is a high-water mark too, so it counts buffers the call has already
    // freed.
    printf("%ld %ld\n", before, peak_kib());
    return 0;
}

// A screenshot-like picture: smooth gradients and a few flat panels.
Image picture(int w, int h, int variant) {
    Image img(w, h, {240, 242, 245, 255});
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // Alpha is never written here and keeps the 255 of the fill.
            uint8_t *p = &img.px[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)(x * 255 / w);
            p[1] = (uint8_t)(y * 255 / h);
            p[2] = (uint8_t)((x / 64 + y / 64) % 2 ? 200 : 90);
            // Variant 1 differs from variant 0 only in the green of this one rectangle.
            if (variant && x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) p[1] = 20;
        }
    }
    return img;
}

// Returns the child's peak in KiB and stores its baseline in before_out, or returns -1 and leaves
// before_out alone. execl does not search PATH, so self must be a usable path.
long run_child(const char *self, const std::string &call, const std::string &a, const std::string &b,
               const std::string &out, long *before_out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        execl(self, self, "--measure", call.c_str(), a.c_str(), b.c_str(), out.c_str(), (char *)nullptr);
        // Reached only if execl fails. _exit skips the stdio flush, which would print the parent's
        // buffered table text a second time.
        _exit(127);
    }
    // While the parent holds a write end, read would never see end of file from a child that died
    // without printing.
    close(fds[1]);
    char buf[128] = {0};
    // One read is enough: the child's short line leaves its stdio buffer in a single write.
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long before = 0, after = 0;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || sscanf(buf, "%ld %ld", &before, &after) != 2) {
        return -1;
    }
    *before_out = before;
    return after;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3], argv[4], argv[5]);

    std::vector<int> megapixels;
    for (int i = 1; i < argc; i++) megapixels.push_back(atoi(argv[i]));
    if (megapixels.empty()) megapixels = {1, 4, 12, 25, 50};

    printf("%-5s %-11s %-26s %10s %12s %8s\n", "MP", "canvas", "call", "canvas MiB", "peak MiB", "ratio");
    for (int mp : megapixels) {
        // Keeps 4:3 with a width divisible by 4, so the height is exact: 12 gives 4000x3000, 1
        // gives 1152x864.
        const int w = 4 * (int)(1000 * __builtin_sqrt(mp / 12.0)), h = w * 3 / 4;
        TempDir tmp;
        const std::string a = tmp.path("a.png"), b = tmp.path("b.png"), half = tmp.path("half.png");
        write_png(a, picture(w, h, 0));
        write_png(b, picture(w, h, 1));
        write_png(half, picture(w / 2, h / 2, 1));
        struct Call {
            const char *label, *call;
            std::string second, out;
        } calls[] = {
            {"similarity", "similarity", b, ""},
            {"similarity, resized", "similarity", half, ""},
            {"stats", "stats", b, ""},
            {"diff to PNG", "diff", b, tmp.path("d.png")},
            {"diff to JPEG", "diff", b, tmp.path("d.jpg")},
            {"perceptual", "perceptual", b, ""},
        };
        const double canvas_mib = (double)w * h * 4 / (1024.0 * 1024.0);
        for (const Call &c : calls) {
            long before = 0;
            // The unused path only fills the argument; measure reads it for diff alone.
            const long peak = run_child(argv[0], c.call, a, c.second, c.out.empty() ? tmp.path("unused") : c.out, &before);
            if (peak < 0) {
                printf("%-5d %5dx%-5d %-26s failed\n", mp, w, h, c.label);
                continue;
            }
            // Growth over the baseline, in MiB. At 4000x3000 the canvas is 45.8 MiB, so 91.6 MiB
            // of growth prints as ratio 2.00.
            const double peak_mib = (peak - before) / 1024.0;
            printf("%-5d %5dx%-5d %-26s %10.1f %12.1f %8.2f\n", mp, w, h, c.label, canvas_mib, peak_mib,
                   peak_mib / canvas_mib);
            fflush(stdout);
        }
    }
    return 0;
}
