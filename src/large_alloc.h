// The library's allocator for its buffers: decoded images, stb's working
// memory, the resize canvas, the encoders' buffers. Small requests go to the
// C library; large ones are anonymous mappings, faulted in when made, on
// transparent huge pages while those come fast (see large_alloc.cpp). Every block, whichever way it was made, is
// released with large_free, on the thread that allocated it.
#ifndef OVIMAR_LARGE_ALLOC_H
#define OVIMAR_LARGE_ALLOC_H

#include <stddef.h>
#include <stdint.h>

// Requests of this many bytes or more are mapped.
extern const size_t kLargeAllocThreshold;

// Contents are not cleared (a fresh mapping is zero, but callers must not rely on it).
void *large_malloc(size_t size) noexcept;
// All bytes zero.
void *large_calloc(size_t size) noexcept;
// Grows or shrinks a block to new_size bytes, keeping the first
// min(old_size, new_size). With zero_tail, bytes past old_size read zero.
// On failure returns NULL and the block is untouched.
void *large_realloc(void *p, size_t old_size, size_t new_size, bool zero_tail) noexcept;
// NULL is ignored.
void large_free(void *p) noexcept;
// Like large_malloc, for a buffer sized for a worst case that is seldom
// reached (the PNG writer's output): a large one is faulted in on small
// pages as it is written, not when it is made, so only what is written
// costs memory and time.
void *large_malloc_untouched(size_t size) noexcept;

// ---- seam of the internal tests and benchmarks ----

// LARGE_ALLOC_PLAIN sends every request to the C library (malloc, calloc,
// realloc), as when a mapping fails or huge pages are off.
// LARGE_ALLOC_SMALL_PAGES maps large blocks on small pages, as after a slow
// huge page. A mode only changes how later blocks are made; blocks alive
// keep being grown and released correctly.
enum large_alloc_mode { LARGE_ALLOC_HUGE_PAGES, LARGE_ALLOC_PLAIN, LARGE_ALLOC_SMALL_PAGES };
void large_alloc_set_mode(large_alloc_mode mode) noexcept;

// The calling thread's mapped blocks. `live_*` fall back to zero when every
// block is released; the totals only grow.
struct large_alloc_counters {
    size_t live_blocks;       // mappings held now
    size_t live_bytes;        // their mapped length
    uint64_t mapped_total;    // mappings made
    uint64_t remapped_total;  // growths by mremap (no copy)
    uint64_t fallback_total;  // large requests served by the C library
    uint64_t slow_huge_pages;    // times two huge pages in a row came slower than small ones would have
    uint64_t small_page_blocks;  // mappings (partly) faulted in on small pages, after slow huge pages
    uint64_t huge_pages;         // huge pages asked for, 2 MiB (or a block's last part) each
};
large_alloc_counters large_alloc_stats() noexcept;

// The clock (milliseconds) that times each huge page as it is faulted in;
// NULL restores the monotonic clock. Either way the thread starts afresh,
// with huge pages not yet found slow. The tests script the times.
void large_alloc_set_clock(double (*clock_ms)()) noexcept;

#endif
