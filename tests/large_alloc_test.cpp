// The library's allocator: large buffers on huge-page mappings, the C
// library's allocator otherwise. What callers see must not depend on which
// one served a buffer: the same results bit for bit, zeroed memory for stb
// whatever earlier calls left behind, and nothing held once a call returns.
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "internal.h"
#include "large_alloc.h"
#include "reference_stb.h"

namespace {

const size_t kMiB = (size_t)1 << 20;

// An uncompressed 24-bit TGA, bottom row first, whose pixel data stops
// after `rows_kept` whole rows. Every stored byte is at least 1, so a pixel
// the decoder never wrote is the only kind that decodes to (0, 0, 0, 255).
std::vector<uint8_t> cut_tga(int w, int h, int rows_kept) {
    std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, (uint8_t)w, (uint8_t)(w >> 8),
                                  (uint8_t)h, (uint8_t)(h >> 8), 24, 0};
    for (int i = 0; i < w * rows_kept * 3; i++) bytes.push_back((uint8_t)(1 + i % 251));
    return bytes;
}

// Large inputs: every decode, the resize and the encoders get buffers well
// above the mapping threshold, and stb grows some of them as it goes.
class LargeAlloc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        const Image noise = noisy_image(1200, 900, 7);
        Image changed = noise;
        for (int x = 100; x < 700; x++) changed.set(x, 450, {255, 0, 0, 255});
        write_png(at("noise.png"), noise);
        write_png(at("changed.png"), changed);
        write_with_stb(at("noise.jpg"), noise, "jpg");
        write_bmp(at("noise.bmp"), noise);
        write_png(at("small.png"), noisy_image(700, 500, 8));
        write_bytes(at("cut.tga"), cut_tga(1024, 768, 384));
        const std::vector<uint8_t> png = read_bytes(at("noise.png"));
        write_bytes(at("cut.png"), std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void TearDown() override {
        large_alloc_set_mode(LARGE_ALLOC_HUGE_PAGES);
        large_alloc_set_clock(nullptr);
    }

    static std::string at(const std::string &name) { return dir->path(name); }
    static TempDir *dir;
};
TempDir *LargeAlloc::dir = nullptr;

// Leaves `byte` all over the stack that the caller's next call will use.
__attribute__((noinline)) void paint_stack(unsigned char byte) {
    unsigned char area[256 * 1024];
    memset(area, byte, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

// What every entry point gives for one pair, each call on a stack painted
// with `byte` and with the C library's blocks painted with it too.
struct Results {
    std::string stats;
    uint32_t similarity, perceptual;
    std::vector<uint8_t> png, jpg, bmp;
    bool operator==(const Results &o) const {
        return stats == o.stats && similarity == o.similarity && perceptual == o.perceptual && png == o.png &&
               jpg == o.jpg && bmp == o.bmp;
    }
};

std::vector<uint8_t> diff_bytes(const std::string &a, const std::string &b, const std::string &out) {
    remove(out.c_str());
    if (!ovimar_diff(a.c_str(), b.c_str(), out.c_str())) {
        const std::string message = ovimar_last_error();
        return std::vector<uint8_t>(message.begin(), message.end());
    }
    return read_bytes(out);
}

Results results_of(const std::string &a, const std::string &b, const TempDir &scratch, unsigned char byte) {
    mallopt(M_PERTURB, byte);
    Results r;
    paint_stack(byte);
    const char *json = ovimar_stats(a.c_str(), b.c_str());
    r.stats = json ? json : ovimar_last_error();
    paint_stack(byte);
    r.similarity = float_bits(ovimar_similarity(a.c_str(), b.c_str()));
    paint_stack(byte);
    r.perceptual = float_bits(ovimar_perceptual(a.c_str(), b.c_str()));
    paint_stack(byte);
    r.png = diff_bytes(a, b, scratch.path("d.png"));
    r.jpg = diff_bytes(a, b, scratch.path("d.jpg"));
    r.bmp = diff_bytes(a, b, scratch.path("d.bmp"));
    mallopt(M_PERTURB, 0);
    return r;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr || fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    if (f != nullptr) fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST_F(LargeAlloc, ResultsAreTheSameOnMappingsAndOnTheCLibrarysHeap) {
    // Same sizes, a resize, byte-identical files, a BMP read straight into
    // its buffer, damaged files that leave pixels unwritten or fail.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"noise.png", "changed.png"}, {"noise.png", "noise.jpg"}, {"noise.png", "small.png"},
        {"small.png", "noise.bmp"},   {"noise.bmp", "noise.bmp"}, {"cut.tga", "noise.png"},
        {"noise.png", "cut.png"},
    };
    TempDir scratch;
    for (const auto &pair : pairs) {
        const std::string a = at(pair.first), b = at(pair.second);
        large_alloc_set_mode(LARGE_ALLOC_HUGE_PAGES);
        const uint64_t mapped_before = large_alloc_stats().mapped_total;
        const Results huge = results_of(a, b, scratch, 0x55);
        const uint64_t mapped = large_alloc_stats().mapped_total - mapped_before;
        large_alloc_set_mode(LARGE_ALLOC_PLAIN);
        const Results plain = results_of(a, b, scratch, 0xAA);
        EXPECT_EQ(large_alloc_stats().mapped_total - mapped_before, mapped) << "the plain path mapped";
        EXPECT_TRUE(huge == plain) << pair.first << " against " << pair.second;
        if (pair.second == "changed.png" || pair.second == "small.png") {
            // Mappings on small pages (after a slow huge page): decodes, a
            // resize, the encoders.
            large_alloc_set_mode(LARGE_ALLOC_SMALL_PAGES);
            EXPECT_TRUE(results_of(a, b, scratch, 0x3C) == plain) << pair.first << " against " << pair.second
                                                                   << ", mappings on small pages";
        }
#if !defined(OVIMAR_PLAIN_ALLOCATOR)
        EXPECT_GT(mapped, 0u) << pair.first << " against " << pair.second << ": nothing was mapped";
#endif
    }
}

TEST_F(LargeAlloc, UnwrittenPixelsAreZeroAfterCallsThatLeftAPattern) {
    // A raw TGA cut after half its rows: stb writes the rows it reads into a
    // buffer it allocated and leaves the others as it got them.
    const std::string cut = at("cut.tga");
    const size_t unwritten = (size_t)1024 * 384;
    for (large_alloc_mode mode : {LARGE_ALLOC_HUGE_PAGES, LARGE_ALLOC_PLAIN, LARGE_ALLOC_SMALL_PAGES}) {
        large_alloc_set_mode(mode);
        mallopt(M_PERTURB, 0xA5);
        // Buffers of every size class filled with a pattern and released,
        // then a whole call over large images.
        for (size_t size : {64 * (size_t)1024, kMiB - 1, kMiB, 3 * kMiB, 9 * kMiB + 123}) {
            void *p = large_malloc(size);
            ASSERT_NE(p, nullptr);
            memset(p, 0xA5, size);
            large_free(p);
        }
        ASSERT_EQ(diff_bytes(at("noise.png"), at("small.png"), at("pattern.png")).size() > 100, true);
        int w = 0, h = 0;
        unsigned char *px = load_rgba(cut.c_str(), &w, &h);
        mallopt(M_PERTURB, 0);
        ASSERT_NE(px, nullptr) << ovimar_last_error();
        ASSERT_EQ(w, 1024);
        ASSERT_EQ(h, 768);
        size_t black = 0;
        for (size_t i = 0; i < (size_t)w * h; i++) {
            black += px[4 * i] == 0 && px[4 * i + 1] == 0 && px[4 * i + 2] == 0 && px[4 * i + 3] == 255;
        }
        int rw = 0, rh = 0;
        unsigned char *want = reference_load(cut.c_str(), &rw, &rh);
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(memcmp(px, want, (size_t)w * h * 4), 0) << "mode " << mode;
        free(want);
        large_free(px);
        EXPECT_EQ(black, unwritten) << "mode " << mode;
    }
}

TEST_F(LargeAlloc, GrownBlocksKeepTheirBytesAndReadZeroPastThem) {
    // realloc as stb uses it: the old bytes kept, the new tail zero, from
    // one kind of block to the other, in place and moved, after a shrink.
    struct Case {
        const char *what;
        size_t first, shrunk, grown;
    };
    const Case cases[] = {
        {"heap to heap", 64 * 1024, 64 * 1024, 256 * 1024},
        {"heap to mapping", 512 * 1024, 512 * 1024, 3 * kMiB},
        {"mapping, in place", 3 * kMiB, 3 * kMiB, 3 * kMiB + kMiB / 2},
        {"mapping, remapped", 3 * kMiB, 3 * kMiB, 9 * kMiB},
        {"mapping shrunk, then grown", 3 * kMiB, kMiB, 3 * kMiB},
        {"mapping shrunk, then remapped", 3 * kMiB, kMiB, 7 * kMiB},
    };
    for (large_alloc_mode mode : {LARGE_ALLOC_HUGE_PAGES, LARGE_ALLOC_PLAIN, LARGE_ALLOC_SMALL_PAGES}) {
        large_alloc_set_mode(mode);
        for (const Case &c : cases) {
            unsigned char *p = (unsigned char *)large_calloc(c.first);
            ASSERT_NE(p, nullptr);
            for (size_t i = 0; i < c.first; i++) p[i] = (unsigned char)(1 + i % 253);
            if (c.shrunk != c.first) p = (unsigned char *)large_realloc(p, c.first, c.shrunk, true);
            ASSERT_NE(p, nullptr);
            p = (unsigned char *)large_realloc(p, c.shrunk, c.grown, true);
            ASSERT_NE(p, nullptr);
            size_t kept = 0, zero = 0;
            for (size_t i = 0; i < c.shrunk; i++) kept += p[i] == (unsigned char)(1 + i % 253);
            for (size_t i = c.shrunk; i < c.grown; i++) zero += p[i] == 0;
            EXPECT_EQ(kept, c.shrunk) << c.what << ", mode " << mode;
            EXPECT_EQ(zero, c.grown - c.shrunk) << c.what << ", mode " << mode;
            large_free(p);
        }
    }
    EXPECT_EQ(large_alloc_stats().live_blocks, 0u);
}

#if !defined(OVIMAR_PLAIN_ALLOCATOR)
TEST_F(LargeAlloc, LargeBlocksAreHugePageAlignedMappingsAndGrowWithoutCopying) {
    // On small pages too (after a slow huge page) a block stays one mapping
    // that mremap can grow.
    for (large_alloc_mode mode : {LARGE_ALLOC_HUGE_PAGES, LARGE_ALLOC_SMALL_PAGES}) {
        large_alloc_set_mode(mode);
        const large_alloc_counters before = large_alloc_stats();
        void *small = large_malloc(kLargeAllocThreshold - 1);
        unsigned char *big = (unsigned char *)large_calloc(kLargeAllocThreshold);
        ASSERT_NE(small, nullptr);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ((uintptr_t)big % (2 * kMiB), 0u) << "mode " << mode;
        EXPECT_EQ(large_alloc_stats().live_blocks, before.live_blocks + 1) << "mode " << mode;
        big[0] = 7;
        big[kLargeAllocThreshold - 1] = 9;
        big = (unsigned char *)large_realloc(big, kLargeAllocThreshold, 40 * kMiB, true);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ((uintptr_t)big % (2 * kMiB), 0u) << "mode " << mode;
        EXPECT_EQ(big[0] + big[kLargeAllocThreshold - 1] + big[40 * kMiB - 1], 16) << "mode " << mode;
        EXPECT_EQ(large_alloc_stats().remapped_total, before.remapped_total + 1) << "mode " << mode;
        EXPECT_EQ(large_alloc_stats().fallback_total, before.fallback_total) << "mode " << mode;
        EXPECT_EQ(large_alloc_stats().live_bytes, before.live_bytes + 40 * kMiB) << "mode " << mode;
        if (mode == LARGE_ALLOC_SMALL_PAGES) {
            EXPECT_EQ(large_alloc_stats().small_page_blocks, before.small_page_blocks + 1);
        }
        large_free(big);
        large_free(small);
        large_free(nullptr);
        EXPECT_EQ(large_alloc_stats().live_blocks, before.live_blocks) << "mode " << mode;
    }
}

TEST_F(LargeAlloc, NothingIsHeldOnceACallReturns) {
    // BMP files are read whole and decoded straight into their buffer: each
    // call holds two files' bytes and two images, 4 x 4.3 MB, on mappings.
    const std::string a = at("noise.bmp"), b = at("changed.png");
    const std::string out = at("held.png");
    struct Call {
        const char *name;
        void (*run)(const std::string &, const std::string &, const std::string &);
    };
    const Call calls[] = {
        {"similarity", [](const std::string &x, const std::string &y, const std::string &) {
             ovimar_similarity(x.c_str(), y.c_str());
         }},
        {"stats", [](const std::string &x, const std::string &y, const std::string &) {
             ovimar_stats(x.c_str(), y.c_str());
         }},
        {"perceptual", [](const std::string &x, const std::string &y, const std::string &) {
             ovimar_perceptual(x.c_str(), y.c_str());
         }},
        {"diff", [](const std::string &x, const std::string &y, const std::string &o) {
             ovimar_diff(x.c_str(), y.c_str(), o.c_str());
         }},
    };
    for (const Call &call : calls) {
        call.run(a, b, out);  // the C library's heap reaches its size for the small blocks
        const large_alloc_counters before = large_alloc_stats();
        const long resident_before = resident_bytes();
        call.run(a, b, out);
        const long resident_after = resident_bytes();
        const large_alloc_counters after = large_alloc_stats();
        EXPECT_GE(after.mapped_total - before.mapped_total, 3u) << call.name;
        EXPECT_EQ(after.live_blocks, 0u) << call.name;
        EXPECT_EQ(after.live_bytes, 0u) << call.name;
        EXPECT_LT(resident_after - resident_before, (long)kMiB) << call.name;
    }
    // The same through the loader's seam: the image is the caller's until released.
    int w = 0, h = 0;
    unsigned char *px = load_rgba(a.c_str(), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(large_alloc_stats().live_blocks, 1u);
    large_free(px);
    EXPECT_EQ(large_alloc_stats().live_blocks, 0u);
}

// A clock that moves on by g_tick_ms at every reading: each huge page then
// takes g_tick_ms to fault in.
double g_now_ms = 0, g_tick_ms = 0;
double scripted_clock() {
    return g_now_ms += g_tick_ms;
}

// Which pages go on huge pages after slow ones, with the times scripted:
// two slow huge pages in a row switch to small pages; then only as many
// huge pages as the thread released since are asked for again, and one of
// them that comes slow ends that; after a while huge pages are tried again.
TEST_F(LargeAlloc, AfterSlowHugePagesOnlyReleasedOnesAreAskedForAgain) {
    {
        // Kernels before 5.14 fault pages in as they are touched, untimed.
        void *probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(probe, MAP_FAILED);
        const bool populates = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
        munmap(probe, 4096);
        if (!populates) GTEST_SKIP() << "no MADV_POPULATE_WRITE";
    }
    g_now_ms = 0;
    large_alloc_set_clock(scripted_clock);
    struct Step {
        const char *what;
        double page_ms;     // what each huge page takes
        size_t mib;         // a block of this size is made (or 0)
        int release;        // then this block is released (an index into blocks, or -1)
        uint64_t huge, slow, small;  // then: huge pages asked for, slow switches, blocks on small pages
    };
    const Step steps[] = {
        {"fast huge pages", 0.2, 5, -1, 3, 0, 0},
        {"two slow ones in a row switch the rest of the block", 3.0, 9, -1, 5, 1, 1},
        {"then small pages", 0.2, 6, -1, 5, 1, 2},
        {"a release (3 huge pages)...", 0.2, 0, 0, 5, 1, 2},
        {"...gives as many huge pages again, then small ones", 0.2, 9, -1, 8, 1, 3},
        {"none left", 0.2, 3, -1, 8, 1, 4},
        {"a release (3 huge pages)...", 0.2, 0, 3, 8, 1, 4},
        {"...of which one that comes slow ends them", 3.0, 9, -1, 9, 1, 5},
        {"a release of small pages gives none", 0.2, 0, 2, 9, 1, 5},
        {"still small pages", 0.2, 3, -1, 9, 1, 6},
        {"after 2 s huge pages are tried again", 2100.0, 9, -1, 11, 2, 7},
    };
    std::vector<void *> blocks;
    const large_alloc_counters before = large_alloc_stats();
    for (const Step &s : steps) {
        g_tick_ms = s.page_ms;
        if (s.mib != 0) {
            unsigned char *p = (unsigned char *)large_malloc(s.mib * kMiB);
            ASSERT_NE(p, nullptr) << s.what;
            p[s.mib * kMiB - 1] = 1;
            blocks.push_back(p);
        }
        if (s.release >= 0) {
            large_free(blocks[s.release]);
            blocks[s.release] = nullptr;
        }
        const large_alloc_counters now = large_alloc_stats();
        EXPECT_EQ(now.huge_pages - before.huge_pages, s.huge) << s.what;
        EXPECT_EQ(now.slow_huge_pages - before.slow_huge_pages, s.slow) << s.what;
        EXPECT_EQ(now.small_page_blocks - before.small_page_blocks, s.small) << s.what;
    }
    for (void *p : blocks) large_free(p);
    EXPECT_EQ(large_alloc_stats().live_blocks, 0u);
}

// A buffer sized for a worst case costs only what is written of it.
TEST_F(LargeAlloc, UntouchedBlocksFaultInAsWritten) {
    const large_alloc_counters before = large_alloc_stats();
    const long resident_before = resident_bytes();
    unsigned char *p = (unsigned char *)large_malloc_untouched(64 * kMiB);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % (2 * kMiB), 0u);
    EXPECT_LT(resident_bytes() - resident_before, (long)kMiB);
    memset(p, 5, 3 * kMiB);
    p[64 * kMiB - 1] = 6;
    const long written = resident_bytes() - resident_before;
    EXPECT_GE(written, (long)(3 * kMiB));
    EXPECT_LT(written, (long)(6 * kMiB));
    EXPECT_EQ(p[3 * kMiB - 1] + p[64 * kMiB - 1], 11);
    const large_alloc_counters made = large_alloc_stats();
    EXPECT_EQ(made.huge_pages, before.huge_pages);
    EXPECT_EQ(made.live_blocks, before.live_blocks + 1);
    large_free(p);
    EXPECT_EQ(large_alloc_stats().live_blocks, before.live_blocks);
    void *small = large_malloc_untouched(kLargeAllocThreshold - 1);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(large_alloc_stats().mapped_total, made.mapped_total);
    large_free(small);
}
#endif
