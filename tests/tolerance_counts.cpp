// The colour-tolerance rule's outcome for a list of image pairs, for the
// differential test against pixelmatch (tests/pixelmatch/tolerance.test.js):
//
//   ovimar_tolerance_counts T1 T2 ... < manifest
//
// Each manifest line names two image files, separated by a tab. For each
// line one output line: for each threshold, first with anti-aliased pixels
// counted, then with them ignored, three numbers: the pixels counted, those
// ignored as anti-aliasing, and the FNV-1a hash (32 bits) of the marks, one
// byte per pixel in row order. A pair that cannot be compared gives a line
// "error: " and the reason, and the run goes on.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "internal.h"
#include "large_alloc.h"
#include "tolerance.h"

namespace {

uint32_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

struct decoded {
    unsigned char *px = nullptr;
    int width = 0, height = 0;
    explicit decoded(const std::string &path) { px = load_rgba(path.c_str(), &width, &height); }
    ~decoded() { large_free(px); }
    decoded(const decoded &) = delete;
    decoded &operator=(const decoded &) = delete;
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<double> thresholds;
    for (int i = 1; i < argc; i++) {
        char *end = nullptr;
        const double t = strtod(argv[i], &end);
        if (end == argv[i] || *end != '\0' || !(t >= 0.0 && t <= 1.0)) {
            fprintf(stderr, "ovimar_tolerance_counts: not a threshold from 0 to 1: %s\n", argv[i]);
            return 2;
        }
        thresholds.push_back(t);
    }
    if (thresholds.empty()) {
        fprintf(stderr, "usage: ovimar_tolerance_counts T1 T2 ... < manifest (lines: FILE_A<TAB>FILE_B)\n");
        return 2;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stdin)) != -1) {
        std::string text(line, (size_t)length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) {
            printf("error: no tab between the two file names\n");
            continue;
        }
        const decoded a(text.substr(0, tab));
        if (a.px == nullptr) {
            printf("error: %s: %s\n", text.substr(0, tab).c_str(), s_last_error);
            continue;
        }
        const decoded b(text.substr(tab + 1));
        if (b.px == nullptr) {
            printf("error: %s: %s\n", text.substr(tab + 1).c_str(), s_last_error);
            continue;
        }
        if (a.width != b.width || a.height != b.height) {
            printf("error: the sizes differ (%dx%d, %dx%d)\n", a.width, a.height, b.width, b.height);
            continue;
        }
        std::vector<uint8_t> marks((size_t)a.width * (size_t)a.height);
        std::string out;
        for (double t : thresholds) {
            for (bool ignore_aa : {false, true}) {
                const tolerance_counts c = classify_tolerance(a.px, b.px, a.width, a.height, {t, ignore_aa}, marks.data());
                char field[96];
                snprintf(field, sizeof field, "%s%llu %llu %lu", out.empty() ? "" : " ",
                         (unsigned long long)c.counted, (unsigned long long)c.antialiased, (unsigned long)fnv1a(marks));
                out += field;
            }
        }
        printf("%s\n", out.c_str());
    }
    free(line);
    return 0;
}
