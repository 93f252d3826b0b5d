// What faulting in one large buffer costs a fresh process, by the ways a
// buffer can get its pages: the figures behind the allocator's rule
// (src/large_alloc.cpp). Each run is a fresh process that gets a buffer of
// MIB MiB and writes one byte in every 4 KiB page of it:
//   4KiB      an anonymous mapping on small pages (MADV_NOHUGEPAGE), as the
//             C library's malloc gives a block that large;
//   4KiB-pop  the same, its pages asked for in one system call first
//             (MADV_POPULATE_WRITE);
//   huge      a 2 MiB-aligned mapping advised with MADV_HUGEPAGE, every
//             huge page faulted in as touched;
//   library   large_malloc as it ships.
// Rounds run every way once, in a shuffled order; with GAP_MS, each run
// waits that long first (the machine then has time to hand free memory
// back to its host, where it does that). Printed: median, p90 and maximum
// milliseconds, and how many library runs found a slow huge page.
//
//   scripts/bench.sh faults [RUNS [MIB [GAP_MS]]]   (defaults: 20 runs, 40 MiB, no gap)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "large_alloc.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

const char *const kWays[] = {"4KiB", "4KiB-pop", "huge", "library"};
const int kWayCount = 4;
const size_t kHuge = (size_t)2 << 20;

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double p90(std::vector<double> v) {  // nearest rank
    std::sort(v.begin(), v.end());
    return v[(v.size() * 9 + 9) / 10 - 1];
}

unsigned char *aligned_mapping(size_t length) {
    void *raw = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) exit(2);
    return (unsigned char *)(((uintptr_t)raw + kHuge - 1) / kHuge * kHuge);
}

// --child WAY MIB: prints the milliseconds of getting and touching the buffer.
int child_main(const std::string &way, size_t mib) {
    const size_t length = mib << 20;
    const double t0 = now_ms();
    unsigned char *p;
    if (way == "library") {
        p = (unsigned char *)large_malloc(length);
        if (p == nullptr) return 2;
    } else {
        p = aligned_mapping(length);
        madvise(p, length, way == "huge" ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        if (way == "4KiB-pop") madvise(p, length, MADV_POPULATE_WRITE);
    }
    for (size_t i = 0; i < length; i += 4096) p[i] = 1;
    const double ms = now_ms() - t0;
    printf("%.3f %llu\n", ms, (unsigned long long)large_alloc_stats().slow_huge_pages);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "--child") == 0) return child_main(argv[2], (size_t)atol(argv[3]));
    const int runs = argc > 1 ? atoi(argv[1]) : 20;
    const long mib = argc > 2 ? atol(argv[2]) : 40;
    const int gap_ms = argc > 3 ? atoi(argv[3]) : 0;
    if (runs < 1 || mib < 1 || gap_ms < 0) return 2;
    std::vector<double> ms[kWayCount];
    int slow_runs = 0;
    std::mt19937 shuffle(20);
    int order[kWayCount] = {0, 1, 2, 3};
    for (int r = 0; r < runs; r++) {
        std::shuffle(order, order + kWayCount, shuffle);
        for (int way : order) {
            if (gap_ms > 0) usleep((useconds_t)gap_ms * 1000);
            const std::string mib_text = std::to_string(mib);
            char *child_argv[] = {(char *)"/proc/self/exe", (char *)"--child", (char *)kWays[way],
                                  (char *)mib_text.c_str(), nullptr};
            int fds[2];
            if (pipe(fds) != 0) return 2;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            pid_t pid;
            if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, child_argv, environ) != 0) return 2;
            posix_spawn_file_actions_destroy(&actions);
            close(fds[1]);
            FILE *in = fdopen(fds[0], "r");
            double t = 0;
            unsigned long long slow = 0;
            const bool read = fscanf(in, "%lf %llu", &t, &slow) == 2;
            fclose(in);
            int status = 0;
            if (!read || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                fprintf(stderr, "a measuring process failed\n");
                return 2;
            }
            ms[way].push_back(t);
            if (way == 3 && slow > 0) slow_runs++;
        }
    }
    printf("%ld MiB, %d fresh processes per way, %d ms idle before each; ms: median / p90 / max\n", mib, runs, gap_ms);
    for (int way = 0; way < kWayCount; way++) {
        printf("%-9s %7.1f / %7.1f / %7.1f", kWays[way], median(ms[way]), p90(ms[way]),
               *std::max_element(ms[way].begin(), ms[way].end()));
        if (way == 3) printf("   (%d of %d runs found a slow huge page)", slow_runs, runs);
        printf("\n");
    }
    return 0;
}
