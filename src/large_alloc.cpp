// The library's allocator. This is a deliberate departure from plain
// malloc/free inside the library, for speed alone; what callers see (the
// pixels, zeroed memory for stb, nothing held after a call) is unchanged.
//
// Why: most of the time stb spends decoding a large image with the C
// library's allocator is the kernel handing out fresh 4 KiB pages, faulting
// and zeroing every large buffer one small page at a time (the decoded
// image, stb's zlib and JPEG planes, the resize canvas, the encoders'
// buffers). A request of kLargeAllocThreshold bytes or more is instead an
// anonymous mapping whose start is 2 MiB-aligned and whose length is a
// whole number of 2 MiB, faulted in when it is made: on transparent huge
// pages (MADV_HUGEPAGE, where they are "always" or "madvise") while they
// come fast, on small pages otherwise (see fault_in for the rule and its
// figures). Fresh anonymous memory is zero,
// which is what stb must get. Growth (stb doubles its zlib output and PNG
// data buffers) goes through mremap, which moves page tables instead of
// copying bytes. Smaller requests stay with the C library, which serves
// them from memory it already has.
//
// Nothing is cached: a released block is unmapped at once, so no memory is
// held between calls (clearing a kept huge page costs about what the kernel
// spends zeroing a fresh one). Where huge pages are off, or a mapping
// fails, the same code runs on 4 KiB pages or on the C library's
// allocator, with the same results.
//
// Each thread keeps the table of its own mapped blocks (blocks live within
// one call, on the caller's thread), so large_free can tell a mapping from
// a C library block without a header in front of every allocation.
#include "large_alloc.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and pages fault in as touched
#endif

// 1 MiB: see the README's allocator figures. A request between 1 and 2 MiB
// still gains from one huge-page fault against 256 to 512 small ones.
const size_t kLargeAllocThreshold = (size_t)1 << 20;

namespace {

const size_t kHugePage = (size_t)2 << 20;
const int kMaxMappedBlocks = 32;  // stb holds at most a handful at once

struct mapped_block {
    unsigned char *base;
    size_t length;            // mapped bytes, a multiple of kHugePage
    size_t size;              // bytes the owner asked for; the rest of the mapping is zero
    size_t huge_pages;        // huge pages asked for when it was made
    bool faults_as_written;   // made by large_malloc_untouched: small pages, faulted in as written
};

struct block_table {
    mapped_block blocks[kMaxMappedBlocks];
    int count;
    large_alloc_mode mode;
    // Two huge pages in a row took longer to fault in than small pages would
    // have (at slow_since_ms): later blocks go on small pages, except for as
    // many huge pages as this thread has released since (fresh_huge_pages:
    // the kernel hands those out again at once), until kSlowRetryMs have
    // passed and huge pages are tried again.
    bool huge_pages_slow;
    double slow_since_ms;
    size_t fresh_huge_pages;
    large_alloc_counters counters;
};

thread_local block_table s_blocks;

}  // namespace

#if defined(OVIMAR_PLAIN_ALLOCATOR)
// Builds whose tools watch the C library's allocator (the sanitizers) get
// it for every request; see CMakeLists.txt.
static bool mapping_wanted(size_t) {
    return false;
}
#else
static bool mapping_wanted(size_t size) {
    return s_blocks.mode != LARGE_ALLOC_PLAIN && size >= kLargeAllocThreshold;
}
#endif

// Memcheck cannot see blocks carved out of mappings by itself; these tell it
// where they start and end, so writes past a block's end (into the rest of
// its mapping), reads of bytes never written and uses after release are
// reported as for heap blocks. (It counts a mapped block that is never
// released as still reachable, not as lost: the allocator's own counters
// are what the tests check for that.)
#if !defined(OVIMAR_PLAIN_ALLOCATOR) && __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define NOTE_BLOCK_MADE(p, size, zeroed) VALGRIND_MALLOCLIKE_BLOCK(p, size, 0, zeroed)
#define NOTE_BLOCK_RESIZED(p, old_size, new_size) VALGRIND_RESIZEINPLACE_BLOCK(p, old_size, new_size, 0)
#define NOTE_BLOCK_RELEASED(p) VALGRIND_FREELIKE_BLOCK(p, 0)
#define NOTE_BYTES_SET(p, size) VALGRIND_MAKE_MEM_DEFINED(p, size)
#define NOTE_SLACK(p, size) VALGRIND_MAKE_MEM_NOACCESS(p, size)
#else
#define NOTE_BLOCK_MADE(p, size, zeroed) ((void)(zeroed))
#define NOTE_BLOCK_RESIZED(p, old_size, new_size) ((void)0)
#define NOTE_BLOCK_RELEASED(p) ((void)0)
#define NOTE_BYTES_SET(p, size) ((void)0)
#define NOTE_SLACK(p, size) ((void)0)
#endif

static size_t huge_page_multiple(size_t size) {
    return size > SIZE_MAX - kHugePage ? 0 : (size + kHugePage - 1) / kHugePage * kHugePage;
}

// A length-byte mapping starting on a 2 MiB boundary: one huge page more is
// mapped, and the unaligned ends are given back.
static unsigned char *map_aligned(size_t length) {
    if (length > SIZE_MAX - kHugePage) return nullptr;
    const size_t span = length + kHugePage;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = (uintptr_t)raw;
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + span;
    if (end > aligned + length) munmap((void *)(aligned + length), end - (aligned + length));
    return (unsigned char *)aligned;
}

static void advise_huge_pages(unsigned char *base, size_t length, bool huge) {
    // Fails only on kernels without transparent huge pages: small pages then.
    // Pages already faulted in stay as they are.
    (void)madvise(base, length, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

static double monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The clock that times each huge page; the tests script it.
static double (*s_clock_ms)() = monotonic_ms;

static bool small_pages_wanted() {
    return s_blocks.mode == LARGE_ALLOC_SMALL_PAGES || s_blocks.huge_pages_slow;
}

// When huge pages are used, and why.
//
// A huge page costs the kernel one fault and the zeroing of 2 MiB: about
// 0.15 ms on the benchmark machine when the kernel hands out memory freed
// moments ago (by another block, or by the last process), against 1.4 to
// 1.8 ms for the 512 faults of small pages (the C library's way). But on a
// virtual machine whose balloon device reports free memory to its host
// (virtio free page reporting, in 2 MiB blocks: the benchmark machine),
// every 2 MiB block left free for about 2 s is handed back to the host,
// and a huge page is always a whole such block: touching it makes the host
// fault in and clear 2 MiB again, 1.3 to 2.7 ms, slower than small pages,
// which come from the kernel's partly used blocks that are never handed
// back. Whether the kernel still holds fresh 2 MiB blocks depends on what
// the whole machine freed in the last seconds, so no size threshold, THP
// setting or MAP_POPULATE choice avoids it (figures in the README, "Large
// buffers on huge pages": 40 MiB faulted in by a fresh process took 2.8 to
// 3.3 ms on huge pages when fresh blocks were there, 26 to 54 ms when they
// were not; on small pages 27 to 35 ms touched one by one, 15 to 22 ms
// asked for at once, either way).
//
// So a block's pages are faulted in when it is made, up to the size asked
// for (the decoders write all they ask for; the PNG writer's output
// buffer, sized for the stored form and seldom filled, is made with
// large_malloc_untouched instead and faults in on small pages as it is
// written: a 1920x1080 difference image fills 0.6 of its 8.3 MB):
// while huge pages are wanted, one huge page per system call
// (MADV_POPULATE_WRITE, Linux 5.14), each timed. The block stays on huge
// pages until two in a row take longer than kSlowHugePageMs, about what 512
// small pages cost when asked for in one system call (0.75 to 1.2 ms per
// 2 MiB; a fresh huge page takes 0.15 to 0.2 ms, one handed back to the
// host 1.3 to 2.7 ms; one slow page alone is as often the process being
// preempted on a busy machine). Then the rest of the block, and the
// thread's next blocks, go on small pages, asked for in one system call
// (half the cost of touching them one by one), until the thread releases
// huge pages of its own: as many huge pages as it has released since (the
// kernel hands those out again at once; a decode releases its file's bytes
// before the next buffers are made) are asked for on huge pages again, each
// timed, and one of them that comes slow ends that. Slow huge pages are thus
// paid twice in a process, not for every 2 MiB, nor twice more for every
// block that follows a release. (Before, a release switched huge pages back
// on entirely: a 1920x1080 difference image's process on a quiet machine
// then paid two more slow huge pages, 5.5 ms each, for its PNG buffer,
// after the file's one 2 MiB page came back.) A thread that stays busy
// tries huge pages again after kSlowRetryMs, since the kernel may have
// fresh blocks again by then. Grown parts (mremap) fault in as they are
// touched: stb doubles its buffers and seldom fills them.
const double kSlowHugePageMs = 1.0;
const int kSlowHugePagesInARow = 2;
const double kSlowRetryMs = 2000.0;

static void fault_in(mapped_block *block) {
    const size_t used = (block->size + 4095) / 4096 * 4096;
    size_t done = 0;
    int slow_in_a_row = 0;
    if (s_blocks.huge_pages_slow && s_clock_ms() - s_blocks.slow_since_ms > kSlowRetryMs) {
        s_blocks.huge_pages_slow = false;
        s_blocks.fresh_huge_pages = 0;
    }
    if (s_blocks.mode != LARGE_ALLOC_SMALL_PAGES && (!s_blocks.huge_pages_slow || s_blocks.fresh_huge_pages > 0)) {
        advise_huge_pages(block->base, block->length, true);
        while (done < used) {
            if (s_blocks.huge_pages_slow && s_blocks.fresh_huge_pages == 0) break;
            const size_t step = used - done < kHugePage ? used - done : kHugePage;
            const double t0 = s_clock_ms();
            if (madvise(block->base + done, step, MADV_POPULATE_WRITE) != 0) return;  // faults in as touched
            const double ms = s_clock_ms() - t0;
            block->huge_pages++;
            s_blocks.counters.huge_pages++;
            done += step;
            const bool slow = ms > kSlowHugePageMs;
            if (s_blocks.huge_pages_slow) {
                // One of the pages this thread released: none is left once one comes slow.
                s_blocks.fresh_huge_pages = slow ? 0 : s_blocks.fresh_huge_pages - 1;
                continue;
            }
            slow_in_a_row = slow ? slow_in_a_row + 1 : 0;
            if (slow_in_a_row == kSlowHugePagesInARow) {
                s_blocks.huge_pages_slow = true;
                s_blocks.slow_since_ms = s_clock_ms();
                s_blocks.fresh_huge_pages = 0;
                s_blocks.counters.slow_huge_pages++;
                break;
            }
        }
        if (done == used) return;
    }
    // The whole mapping, so that it stays one mapping that mremap can grow.
    advise_huge_pages(block->base, block->length, false);
    s_blocks.counters.small_page_blocks++;
    (void)madvise(block->base + done, used - done, MADV_POPULATE_WRITE);
}

static mapped_block *find_block(const void *p) {
    for (int i = 0; i < s_blocks.count; i++) {
        if (s_blocks.blocks[i].base == p) return &s_blocks.blocks[i];
    }
    return nullptr;
}

// A fresh mapped block, or NULL when none can be made (the caller then uses
// the C library). It is faulted in now, or with faults_as_written left to
// fault in on small pages as it is written.
static unsigned char *map_block(size_t size, bool zeroed, bool faults_as_written) {
    const size_t length = huge_page_multiple(size);
    unsigned char *base = length != 0 && s_blocks.count < kMaxMappedBlocks ? map_aligned(length) : nullptr;
    if (base == nullptr) {
        s_blocks.counters.fallback_total++;
        return nullptr;
    }
    mapped_block *block = &s_blocks.blocks[s_blocks.count++];
    *block = mapped_block{base, length, size, 0, faults_as_written};
    if (faults_as_written) advise_huge_pages(base, length, false);
    else fault_in(block);
    s_blocks.counters.live_blocks++;
    s_blocks.counters.live_bytes += length;
    s_blocks.counters.mapped_total++;
    NOTE_BLOCK_MADE(base, size, zeroed);
    NOTE_SLACK(base + size, length - size);
    return base;
}

static void *allocate(size_t size, bool zeroed, bool faults_as_written = false) {
    if (mapping_wanted(size)) {
        unsigned char *p = map_block(size, zeroed, faults_as_written);
        if (p != nullptr) return p;
    }
    return zeroed ? calloc(1, size) : malloc(size);
}

void *large_malloc(size_t size) noexcept {
    return allocate(size, false);
}

void *large_calloc(size_t size) noexcept {
    return allocate(size, true);
}

void *large_malloc_untouched(size_t size) noexcept {
    return allocate(size, false, true);
}

void large_free(void *p) noexcept {
    mapped_block *block = p ? find_block(p) : nullptr;
    if (block == nullptr) {
        free(p);
        return;
    }
    NOTE_BLOCK_RELEASED(block->base);
    munmap(block->base, block->length);
    if (s_blocks.huge_pages_slow) s_blocks.fresh_huge_pages += block->huge_pages;
    s_blocks.counters.live_blocks--;
    s_blocks.counters.live_bytes -= block->length;
    *block = s_blocks.blocks[--s_blocks.count];
}

// Grows a mapping to new_length without copying: in place when the address
// space after it is free, otherwise by moving its pages to a fresh 2 MiB
// boundary (mremap moves page tables, huge ones whole). Returns the new
// base or NULL, the block untouched.
static unsigned char *remap_block(mapped_block *block, size_t new_length) {
    void *q = mremap(block->base, block->length, new_length, 0);
    if (q == MAP_FAILED) {
        unsigned char *target = map_aligned(new_length);
        if (target == nullptr) return nullptr;
        q = mremap(block->base, block->length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (q == MAP_FAILED) {
            munmap(target, new_length);
            return nullptr;
        }
    }
    return (unsigned char *)q;
}

static void *resize_mapped(mapped_block *block, size_t new_size, bool zero_tail) {
    if (new_size <= block->length) {
        // Bytes past the owner's size are always zero: a shrink clears what
        // it gives up, and a growth within the mapping finds zeros.
        if (new_size < block->size) memset(block->base + new_size, 0, block->size - new_size);
        NOTE_BLOCK_RESIZED(block->base, block->size, new_size);
        if (zero_tail && new_size > block->size) NOTE_BYTES_SET(block->base + block->size, new_size - block->size);
        block->size = new_size;
        return block->base;
    }
    const size_t new_length = huge_page_multiple(new_size);
    unsigned char *q = new_length != 0 ? remap_block(block, new_length) : nullptr;
    if (q == nullptr) {
        // Copy into whatever the C library gives.
        unsigned char *copy = (unsigned char *)malloc(new_size);
        if (copy == nullptr) return nullptr;
        memcpy(copy, block->base, block->size);
        if (zero_tail) memset(copy + block->size, 0, new_size - block->size);
        s_blocks.counters.fallback_total++;
        large_free(block->base);
        return copy;
    }
    NOTE_BLOCK_RELEASED(block->base);
    // The grown part faults in as it is touched (stb doubles its buffers
    // and seldom fills them), on huge pages unless they are slow.
    advise_huge_pages(q, new_length, !block->faults_as_written && !small_pages_wanted());
    s_blocks.counters.live_bytes += new_length - block->length;
    s_blocks.counters.remapped_total++;
    block->base = q;
    block->length = new_length;
    block->size = new_size;
    // The moved bytes keep their contents; memcheck is told they are set.
    NOTE_BLOCK_MADE(q, new_size, true);
    NOTE_SLACK(q + new_size, new_length - new_size);
    return q;
}

void *large_realloc(void *p, size_t old_size, size_t new_size, bool zero_tail) noexcept {
    if (p == nullptr) return allocate(new_size, zero_tail);
    mapped_block *block = find_block(p);
    if (block != nullptr) return resize_mapped(block, new_size, zero_tail);
    if (mapping_wanted(new_size)) {
        // A C library block that outgrows the threshold moves onto a
        // mapping, whose fresh tail is already zero.
        unsigned char *q = map_block(new_size, zero_tail, false);
        if (q != nullptr) {
            memcpy(q, p, old_size < new_size ? old_size : new_size);
            free(p);
            return q;
        }
    }
    unsigned char *q = (unsigned char *)realloc(p, new_size);
    if (q != nullptr && zero_tail && new_size > old_size) memset(q + old_size, 0, new_size - old_size);
    return q;
}

void large_alloc_set_mode(large_alloc_mode mode) noexcept {
    s_blocks.mode = mode;
}

large_alloc_counters large_alloc_stats() noexcept {
    return s_blocks.counters;
}

void large_alloc_set_clock(double (*clock_ms)()) noexcept {
    s_clock_ms = clock_ms ? clock_ms : monotonic_ms;
    s_blocks.huge_pages_slow = false;
    s_blocks.fresh_huge_pages = 0;
}
