/*
 * Runs numbered items in forked worker processes and gathers their results in the parent. Workers
 * draw item numbers from one counter in shared memory, and each sends its results back over its
 * own pipe as framed messages. The parent polls the pipes, stores the first answer for each item,
 * and watches the time limit. A worker announces an item before it starts on it, so that a crash
 * or a timeout can be put down to that item. encode and decode must list the same fields in the
 * same order, as nothing on the wire names them.
 */
#include "batch/workers.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "report/folder.h"

namespace {

// ---- results on the wire ----------------------------------------------------
// A message is: type (1 byte: 'T' an item taken, 'R' its result), item index
// (8 bytes), payload length (4 bytes), payload. Native byte order: both ends
// are the same program on the same machine.

struct writer {
    // Grows by appending; the bytes have no padding or alignment, so the reading side must copy
    // values out.
    std::string out;
    void u8(uint8_t v) { out.push_back(char(v)); }
    void u32(uint32_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
    void u64(uint64_t v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
    void f64(double v) { out.append(reinterpret_cast<const char *>(&v), sizeof v); }
    // The length goes first, in 4 bytes, so "new" takes 7 bytes and a text may hold zero bytes.
    void str(const std::string &s) {
        u32(uint32_t(s.size()));
        out += s;
    }
    // One presence byte, then the value only if there is one. This keeps an absent text apart from
    // an empty one.
    void opt_str(const std::optional<std::string> &s) {
        u8(s.has_value());
        if (s) str(*s);
    }
    void opt_f32(const std::optional<float> &v) {
        u8(v.has_value());
        if (v) {
            // Sent as its bit pattern, so the float arrives exactly as it was, with no rounding
            // through text.
            uint32_t bits;
            memcpy(&bits, &*v, sizeof bits);
            u32(bits);
        }
    }
    void opt_u64(const std::optional<uint64_t> &v) {
        u8(v.has_value());
        if (v) u64(*v);
    }
    // The cast to unsigned and back keeps negative values, which a rectangle's x and y may have.
    void i64(int64_t v) { u64(uint64_t(v)); }
    void rect(const pixel_rect &r) {
        i64(r.x);
        i64(r.y);
        i64(r.width);
        i64(r.height);
    }
    void opt_size(const std::optional<image_size> &v) {
        u8(v.has_value());
        if (v) {
            u32(uint32_t(v->width));
            u32(uint32_t(v->height));
        }
    }
};

// Reads what writer wrote, in the same order. ok never turns true again once a read has run past
// the end, so a caller may read a whole record and test it once. The bytes are borrowed and must
// outlive the reader.
struct reader {
    const char *p, *end;
    bool ok = true;
    bool take(void *dst, size_t n) {
        // Compares with what is left rather than adding n to p, which could pass the end of the
        // buffer.
        if (size_t(end - p) < n) return ok = false;
        memcpy(dst, p, n);
        p += n;
        return true;
    }
    // The zero start matters: a read that fails returns 0, which the optional readers take as
    // absent.
    uint8_t u8() { uint8_t v = 0; take(&v, 1); return v; }
    uint32_t u32() { uint32_t v = 0; take(&v, 4); return v; }
    uint64_t u64() { uint64_t v = 0; take(&v, 8); return v; }
    double f64() { double v = 0; take(&v, 8); return v; }
    std::string str() {
        uint32_t n = u32();
        // Tested before the string is built, so a damaged length cannot cause a huge allocation or
        // a read past the end.
        if (!ok || size_t(end - p) < n) { ok = false; return {}; }
        std::string s(p, n);
        p += n;
        return s;
    }
    std::optional<std::string> opt_str() { return u8() ? std::optional<std::string>(str()) : std::nullopt; }
    std::optional<float> opt_f32() {
        if (!u8()) return std::nullopt;
        uint32_t bits = u32();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    std::optional<uint64_t> opt_u64() { return u8() ? std::optional<uint64_t>(u64()) : std::nullopt; }
    int64_t i64() { return int64_t(u64()); }
    pixel_rect rect() {
        pixel_rect r;
        // Separate statements fix the order of the four reads; as arguments of one function call
        // they could run in any order.
        r.x = i64();
        r.y = i64();
        r.width = i64();
        r.height = i64();
        return r;
    }
    std::optional<image_size> opt_size() {
        if (!u8()) return std::nullopt;
        image_size s;
        s.width = int(u32());
        s.height = int(u32());
        return s;
    }
};

// The item's path is not sent: the index in the message header tells which item the result belongs
// to. A field added here needs its read at the same place in decode.
std::string encode(const work_result &r) {
    writer w;
    const batch_item &it = r.item;
    w.str(it.status);
    w.opt_f32(it.similarity);
    w.opt_u64(it.different_pixels);
    w.opt_u64(it.total_pixels);
    w.opt_f32(it.perceptual);
    w.opt_size(it.expected_size);
    w.opt_size(it.actual_size);
    w.u32(uint32_t(it.failures.size()));
    for (const gate_failure &f : it.failures) {
        w.str(f.gate);
        w.f64(f.limit);
        w.f64(f.value);
    }
    w.opt_str(it.expected_image);
    w.opt_str(it.actual_image);
    w.opt_str(it.diff_image);
    w.opt_str(it.error);
    w.opt_str(it.actual_image_sha256);
    w.u8(it.time.has_value());
    if (it.time) w.f64(*it.time);
    w.u8(it.similarity_exact);
    w.u32(uint32_t(it.masks.size()));
    for (const pixel_rect &m : it.masks) w.rect(m);
    w.opt_u64(it.different_pixels_outside_masks);
    w.opt_u64(it.counted_pixels);
    w.opt_u64(it.antialiased_pixels);
    w.u8(it.bounding_box.has_value());
    if (it.bounding_box) w.rect(*it.bounding_box);
    w.u32(uint32_t(it.regions.size()));
    for (const diff_region &g : it.regions) {
        w.rect(pixel_rect{g.x, g.y, g.width, g.height});
        w.u64(g.pixels);
    }
    w.opt_u64(it.regions_total);
    w.opt_str(it.overlay_image);
    w.opt_str(it.thumb_image);
    w.u32(uint32_t(r.write_errors.size()));
    for (const std::string &e : r.write_errors) w.str(e);
    return w.out;
}

// Expects a fresh result, since lists are appended to. On false, r may be partly filled and must
// not be used.
bool decode(const char *data, size_t size, work_result *r) {
    reader rd{data, data + size};
    batch_item &it = r->item;
    it.status = rd.str();
    it.similarity = rd.opt_f32();
    it.different_pixels = rd.opt_u64();
    it.total_pixels = rd.opt_u64();
    it.perceptual = rd.opt_f32();
    it.expected_size = rd.opt_size();
    it.actual_size = rd.opt_size();
    uint32_t n = rd.u32();
    // Testing ok on each turn stops a damaged count from appending up to four billion empty
    // entries.
    for (uint32_t i = 0; rd.ok && i < n; i++) {
        gate_failure f;
        f.gate = rd.str();
        f.limit = rd.f64();
        f.value = rd.f64();
        it.failures.push_back(f);
    }
    it.expected_image = rd.opt_str();
    it.actual_image = rd.opt_str();
    it.diff_image = rd.opt_str();
    it.error = rd.opt_str();
    it.actual_image_sha256 = rd.opt_str();
    if (rd.u8()) it.time = rd.f64();
    it.similarity_exact = rd.u8() != 0;
    n = rd.u32();
    for (uint32_t i = 0; rd.ok && i < n; i++) it.masks.push_back(rd.rect());
    it.different_pixels_outside_masks = rd.opt_u64();
    it.counted_pixels = rd.opt_u64();
    it.antialiased_pixels = rd.opt_u64();
    if (rd.u8()) it.bounding_box = rd.rect();
    n = rd.u32();
    for (uint32_t i = 0; rd.ok && i < n; i++) {
        pixel_rect b = rd.rect();
        it.regions.push_back({b.x, b.y, b.width, b.height, rd.u64()});
    }
    it.regions_total = rd.opt_u64();
    it.overlay_image = rd.opt_str();
    it.thumb_image = rd.opt_str();
    n = rd.u32();
    for (uint32_t i = 0; rd.ok && i < n; i++) r->write_errors.push_back(rd.str());
    // Bytes left over are refused as well as missing ones: either means that the two sides
    // disagree about the fields.
    return rd.ok && rd.p == rd.end;
}

bool send(int fd, const std::string &data) {
    return write_all(fd, data.data(), data.size());
}

// The payload length must fit in 4 bytes. A 'T' message has an empty payload and is 13 bytes long.
std::string message(char type, uint64_t index, const std::string &payload) {
    writer w;
    w.u8(uint8_t(type));
    w.u64(index);
    w.u32(uint32_t(payload.size()));
    return w.out + payload;
}

// Type at offset 0, index at 1, length at 9; the parent's parsing uses these offsets.
constexpr size_t kHeader = 1 + 8 + 4;

using clock_type = std::chrono::steady_clock;

// Seconds a worker may go without an item before it counts as stopped.
constexpr double kIdleLimit = 10;

// The parent's view of one child. It owns fd, the read end of the pipe, and must also reap pid.
struct worker {
    pid_t pid = -1;
    int fd = -1;
    // Bytes received but not yet a whole message: one read may end in the middle of a message or
    // bring several.
    std::string buf;
    int64_t taken = -1;  // the item it is on, -1 when none
    clock_type::time_point since = clock_type::now();  // started, or took its item
};

// The exit status of a worker that ran out of memory where it could not
// even report the item (its parent records the reason from it).
constexpr int kOutOfMemoryStatus = 3;

const char kOutOfMemory[] = "the worker process comparing it ran out of memory";

work_result item_error(const std::string &message) {
    work_result r;
    r.item.status = "error";
    r.item.error = message;
    return r;
}

// One item in a worker: an exception must not leave worker_main, whose
// callers' frames are the parent's, copied by fork.
work_result work_on(const std::function<work_result(size_t)> &work, size_t i) {
    try {
        return work(i);
    } catch (const std::bad_alloc &) {
        return item_error(kOutOfMemory);
    } catch (const std::exception &e) {
        return item_error(std::string("the worker process comparing it failed: ") + e.what());
    }
}

// Leaves only through _exit, which runs no exit handlers and flushes no stdio buffers; those are
// copies of the parent's. Status 0 means that the counter ran out.
[[noreturn]] void worker_main(int fd, std::atomic<uint64_t> *next, size_t count,
                              const std::function<work_result(size_t)> &work) try {
    // Every pair allocates and frees a few canvas-sized buffers. Keep them
    // in the heap rather than mapping and unmapping each one: the next pair
    // reuses the pages instead of faulting in fresh zeroed ones.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    for (;;) {
        // The atomic add gives each index to one worker only. Each worker also takes one number
        // past the end: with 3 items and 2 workers that both finish, the counter ends at 5.
        uint64_t i = next->fetch_add(1);
        if (i >= count) break;
        // Sent before the work starts: if the process dies during it, the parent already knows
        // which item to blame.
        if (!send(fd, message('T', i, ""))) _exit(1);
        work_result r = work_on(work, size_t(i));
        if (!send(fd, message('R', i, encode(r)))) _exit(1);
    }
    _exit(0);
} catch (const std::bad_alloc &) {
    _exit(kOutOfMemoryStatus);
} catch (...) {
    _exit(1);
}

work_result timed_out(double limit) {
    work_result r;
    r.item.status = "error";
    char buf[96];
    snprintf(buf, sizeof buf, "exceeded --timeout %g s", limit);
    r.item.error = buf;
    return r;
}

// status comes from waitpid. The out-of-memory status gets the same text as a bad_alloc caught in
// work_on, so the reason reads alike whichever way it was noticed.
work_result died_on_item(int status) {
    work_result r;
    r.item.status = "error";
    char buf[128];
    if (WIFSIGNALED(status))
        snprintf(buf, sizeof buf, "the worker process comparing it ended on signal %d (%s)", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryStatus)
        snprintf(buf, sizeof buf, "%s", kOutOfMemory);
    else
        snprintf(buf, sizeof buf, "the worker process comparing it ended with status %d", WEXITSTATUS(status));
    r.item.error = buf;
    return r;
}

}  // namespace

int available_cpus() {
    cpu_set_t set;
    // Counts the CPUs this process may run on: pinned to 2 of 64, it gives 2. If the call fails,
    // the number of online CPUs is used, and 1 if that is unknown too.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// Results are stored by item index, while progress is called in the order of completion. *error
// must be empty on entry, because the return value is read from it at the end. An item that fails
// does not make this false; its own status tells.
bool run_workers(size_t count, int jobs, const std::function<work_result(size_t)> &work,
                 const std::function<void(size_t, const work_result &)> &progress,
                 std::vector<work_result> *results, std::string *error, const worker_time &time) {
    results->assign(count, work_result{});
    if (count == 0) return true;
    // More workers than items would only start and leave.
    if (size_t(jobs) > count) jobs = int(count);

    // MAP_SHARED is what lets the children's additions be seen by all; ordinary memory would
    // become a private copy at the fork. It must be mapped before the first spawn.
    void *shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        *error = std::string("cannot map shared memory for the workers: ") + strerror(errno);
        return false;
    }
    auto *next = new (shared) std::atomic<uint64_t>(0);
    // Marks the items already answered, so that none is stored or counted twice.
    std::vector<bool> have(count, false);
    std::vector<worker> workers;
    size_t done = 0;

    auto spawn = [&]() -> bool {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        // Text still in the buffers would be copied into the child and could be printed twice.
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid == 0) {
            // A worker ends with its parent (a killed run leaves no workers behind).
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() == 1) _exit(1);
            close_folder_locks_in_child();
            close(fds[0]);
            // The child inherits the read ends of the workers started before it. Closing them
            // leaves the parent as their only reader.
            for (const worker &w : workers) close(w.fd);
            worker_main(fds[1], next, count, work);
        }
        // The parent must drop its write end, and before the next fork, or it would never see the
        // end of the pipe when this worker dies.
        close(fds[1]);
        worker w;
        w.pid = pid;
        w.fd = fds[0];
        workers.push_back(w);
        return true;
    };

    for (int i = 0; i < jobs; i++) {
        if (!spawn()) {
            // Only a run without a single worker is an error.
            if (workers.empty()) {
                *error = std::string("cannot start a worker process: ") + strerror(errno);
                munmap(shared, sizeof(std::atomic<uint64_t>));
                return false;
            }
            break;  // fewer workers than asked for still finish the run
        }
    }

    auto store = [&](size_t index, work_result &&r) {
        // The first answer wins, so a later one for the same item changes nothing. An index out of
        // range is dropped before it can touch the vectors.
        if (index >= count || have[index]) return;
        have[index] = true;
        (*results)[index] = std::move(r);
        done++;
        progress(done, (*results)[index]);
    };

    // Kills a worker past the time limit (a stopped process dies of
    // SIGKILL too); its item, if it had one, is an error. A new worker
    // takes its place while items remain.
    auto expire = [&](size_t k) {
        worker &w = workers[k];
        kill(w.pid, SIGKILL);
        close(w.fd);
        int status = 0;
        // Waiting reaps the child, so that no zombie stays behind; the loop repeats only when a
        // signal interrupts the call.
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (w.taken >= 0) store(size_t(w.taken), timed_out(time.limit));
        // w refers into the vector and is invalid from here on, so its item is stored first.
        workers.erase(workers.begin() + long(k));
        // A failed spawn is not an error here: the remaining workers go on, and items that nobody
        // answers are reported at the end.
        if (next->load() < count) spawn();
    };
    const bool timed = time.limit > 0 || time.slow;
    // Between items a worker takes microseconds; one that has taken none
    // for this long is stopped, whatever the limit.
    auto limit_of = [&](const worker &w) { return w.taken >= 0 ? time.limit : std::max(time.limit, kIdleLimit); };

    while (!workers.empty()) {
        if (timed) {
            auto now = clock_type::now();
            int64_t slowest = -1;
            double slowest_seconds = 0;
            // Goes backwards because expire removes entry k and may append a new worker; the
            // entries below k keep their places.
            for (size_t k = workers.size(); k-- > 0;) {
                double seconds = std::chrono::duration<double>(now - workers[k].since).count();
                // A worker with an item gets the limit itself, an idle one at least 10 seconds:
                // with a limit of 2 that is 2 and 10, with a limit of 60 it is 60 for both.
                if (time.limit > 0 && seconds > limit_of(workers[k])) {
                    expire(k);
                    continue;
                }
                if (workers[k].taken >= 0 && seconds > slowest_seconds) {
                    slowest = workers[k].taken;
                    slowest_seconds = seconds;
                }
            }
            // Names only the item running longest, and is called on every turn of the loop while
            // it is past slow_after.
            if (time.slow && slowest >= 0 && slowest_seconds > time.slow_after) time.slow(size_t(slowest), slowest_seconds);
            // The last worker may just have expired without a replacement; poll would then wait on
            // no pipes.
            if (workers.empty()) break;
        }
        // Awake at least every second while there is a clock to watch, and
        // at the next worker's deadline when that comes first.
        int wait_ms = -1;
        if (timed) {
            wait_ms = 1000;
            if (time.limit > 0) {
                auto now = clock_type::now();
                for (const worker &w : workers) {
                    double left = limit_of(w) - std::chrono::duration<double>(now - w.since).count();
                    // Rounded up to the next millisecond, so that poll does not wake just before
                    // the deadline and spin: 0.25 s left gives 251 ms, a deadline already passed
                    // gives 0.
                    int ms = left <= 0 ? 0 : left >= 1 ? 1000 : int(left * 1000) + 1;
                    if (ms < wait_ms) wait_ms = ms;
                }
            }
        }
        // Rebuilt on each turn so that pfds[k] belongs to workers[k]. The loop below goes
        // backwards to keep this true while it erases and appends.
        std::vector<pollfd> pfds;
        for (const worker &w : workers) pfds.push_back({w.fd, POLLIN, 0});
        if (poll(pfds.data(), pfds.size(), wait_ms) < 0) {
            if (errno == EINTR) continue;
            *error = std::string("cannot wait for the workers: ") + strerror(errno);
            break;
        }
        for (size_t k = workers.size(); k-- > 0;) {
            if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            worker &w = workers[k];
            char buf[65536];
            // One read per ready worker and turn, so a large result does not hold up the others;
            // what remains makes poll return again.
            ssize_t n = read(w.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                w.buf.append(buf, size_t(n));
                while (w.buf.size() >= kHeader) {
                    uint64_t index;
                    uint32_t len;
                    // Copied out because the bytes in the buffer need not be aligned for these
                    // types.
                    memcpy(&index, w.buf.data() + 1, 8);
                    memcpy(&len, w.buf.data() + 9, 4);
                    // The message is not complete yet: with a payload of 200 bytes it takes 213 in
                    // the buffer.
                    if (w.buf.size() < kHeader + len) break;
                    char type = w.buf[0];
                    if (type == 'T') {
                        w.taken = int64_t(index);
                        // The item's time runs from the moment the parent reads the announcement.
                        w.since = clock_type::now();
                    } else {
                        work_result r;
                        if (!decode(w.buf.data() + kHeader, len, &r)) {
                            // Discards what decode filled in before it failed.
                            r = work_result{};
                            r.item.status = "error";
                            r.item.error = "the worker process sent a damaged result";
                        }
                        // The item is answered, so a later death of this worker must not be put
                        // down to it.
                        w.taken = -1;
                        w.since = clock_type::now();
                        store(size_t(index), std::move(r));
                    }
                    w.buf.erase(0, kHeader + len);
                }
                continue;
            }
            // End of the pipe: the worker has finished or died.
            close(w.fd);
            int status = 0;
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            // A worker leaves with status 0 only after the counter has passed the last item, so it
            // needs no replacement. After any other end, one is started if items remain to be
            // drawn.
            bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (w.taken >= 0) store(size_t(w.taken), died_on_item(status));
            workers.erase(workers.begin() + long(k));
            if (!clean && next->load() < count) spawn();
        }
    }
    // Anything not answered (a worker killed between taking and announcing
    // an item) is reported, never silently passed.
    for (size_t i = 0; i < count; i++) {
        // Going through store also brings the progress count up to the full number of items.
        if (have[i]) continue;
        work_result r;
        r.item.status = "error";
        r.item.error = "not compared: its worker process ended before answering";
        store(i, std::move(r));
    }
    munmap(shared, sizeof(std::atomic<uint64_t>));
    return error->empty();
}
