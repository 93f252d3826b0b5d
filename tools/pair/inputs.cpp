/*
 * Makes each input something that can be opened by path and read more than once, and tracks the
 * temporary files this takes. open_input sends standard input and files that are not regular
 * through spool, which gets its file from create_temp; the names made there sit in one fixed table
 * that the exit hook and the signal handler unlink from. The limit and output checks and the
 * renaming in library messages read the records that open_input fills, so it has to run first.
 */
#include "pair/inputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Spooled copies, removed at exit and from the signal handler (which may
// only use what is async-signal-safe: unlink on fixed buffers).
constexpr int kMaxSpooled = 8;
// Entries 0 to s_spooled_count - 1 are terminated paths of live files. create_temp and
// remove_temp_file change the table with the cleanup signals blocked, so the handler does not meet
// a half-written entry.
char s_spooled[kMaxSpooled][4096];
volatile sig_atomic_t s_spooled_count = 0;

void remove_spooled() {
    for (int i = 0; i < s_spooled_count; i++) unlink(s_spooled[i]);
}

// Raising the signal again under its default action lets the process still die of it, so the
// parent sees the true cause. The raised signal stays blocked until this handler returns.
void on_fatal_signal(int sig) {
    remove_spooled();
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_spooled() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    atexit(remove_spooled);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        struct sigaction old;
        // A signal that was ignored from the start, as SIGHUP is under nohup, stays ignored;
        // installing the handler would make it fatal.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Blocks the cleanup signals while the list of files is changed, so an
// interruption cannot leave a file that the handler does not know of.
struct cleanup_signals_blocked {
    sigset_t old;
    cleanup_signals_blocked() {
        sigset_t block;
        sigemptyset(&block);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
        sigprocmask(SIG_BLOCK, &block, &old);
    }
    // Restores the earlier mask instead of unblocking the four signals, so one that the caller had
    // blocked stays blocked. A signal that arrived meanwhile is delivered now, when the table is
    // consistent again.
    ~cleanup_signals_blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Creates TMPDIR/PREFIX-XXXXXXSUFFIX and records it for removal; returns
// the open descriptor, or -1 with errno set.
int create_temp(const std::string &prefix, const std::string &suffix, std::string *path) {
    // A full table is reported through errno, so callers can word it with strerror like a failure
    // of the system call.
    if (s_spooled_count >= kMaxSpooled) {
        errno = EMFILE;
        return -1;
    }
    const char *tmpdir = getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/" + prefix + "-XXXXXX" + suffix;
    // The path and its terminator must fit one table entry, so at most 4095 characters are
    // accepted; a longer TMPDIR gives way to /tmp.
    if (tmpl.size() >= sizeof s_spooled[0]) tmpl = "/tmp/" + prefix + "-XXXXXX" + suffix;
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    watch_spooled();
    cleanup_signals_blocked blocked;
    // mkostemps overwrites the six X characters in place, hence the writable copy, and finds them
    // by the suffix length.
    int fd = mkostemps(name.data(), int(suffix.size()), O_CLOEXEC);
    if (fd >= 0) {
        // The name, terminator included, is stored before the count rises, so the count does not
        // cover an unfilled entry.
        memcpy(s_spooled[s_spooled_count], name.data(), name.size());
        s_spooled_count = s_spooled_count + 1;
        *path = name.data();
    }
    return fd;
}

// Copies fd to a new temporary file until end of input and sets *path only on success. The caller
// keeps ownership of fd. After a failure the partial copy stays in the table and goes with the
// others at exit.
bool spool(int fd, const std::string &shown, std::string *path, std::string *error) {
    if (s_spooled_count >= kMaxSpooled) {
        *error = "too many inputs from standard input or pipes";
        return false;
    }
    std::string made;
    int out = create_temp("ovimar-input", "", &made);
    if (out < 0) {
        *error = "cannot create a temporary file for " + quoted(shown) + ": " + strerror(errno);
        return false;
    }
    std::vector<char> name(made.begin(), made.end());
    name.push_back('\0');
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = "cannot read " + quoted(shown) + ": " + strerror(errno);
            close(out);
            return false;
        }
        // write may accept only part of the data: if 40000 of 65536 bytes go out, the next pass
        // sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                *error = "cannot copy " + quoted(shown) + " to a temporary file: " + strerror(errno);
                close(out);
                return false;
            }
            done += w;
        }
    }
    // Some file systems report a failed write only at close, so the copy counts as complete only
    // after this succeeds.
    if (close(out) != 0) {
        *error = "cannot copy " + quoted(shown) + " to a temporary file: " + strerror(errno);
        return false;
    }
    *path = name.data();
    return true;
}

}  // namespace

bool make_temp_file(const std::string &prefix, const std::string &suffix, std::string *path, std::string *error) {
    int fd = create_temp(prefix, suffix, path);
    if (fd < 0) {
        *error = std::string("cannot create a temporary file: ") + strerror(errno);
        return false;
    }
    // The caller gets only the name and reopens the file by path. Its table slot stays taken until
    // remove_temp_file.
    close(fd);
    return true;
}

// A path that is not in the table is left alone, so this deletes only files that create_temp made.
void remove_temp_file(const std::string &path) {
    cleanup_signals_blocked blocked;
    for (int i = 0; i < s_spooled_count; i++) {
        if (path != s_spooled[i]) continue;
        unlink(s_spooled[i]);
        int last = s_spooled_count - 1;
        // The last entry fills the gap to keep the live ones contiguous: removing entry 0 of 3
        // copies entry 2 over it and leaves a count of 2.
        if (i != last) memcpy(s_spooled[i], s_spooled[last], sizeof s_spooled[i]);
        s_spooled_count = last;
        return;
    }
}

bool open_input(const std::string &arg, input_file *in, std::string *error) {
    *in = input_file{};
    in->shown = arg;
    in->path = arg;
    if (arg == "-") {
        struct stat st;
        // The path will name the copy, so the identity of a redirected regular file is noted here;
        // check_output needs it to refuse writing over that file.
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            in->has_source = true;
            in->source_dev = st.st_dev;
            in->source_ino = st.st_ino;
        }
        if (!spool(STDIN_FILENO, "-", &in->path, error)) return false;
        in->spooled = true;
    } else {
        // O_NONBLOCK: opening a pipe must not wait for a writer here.
        int fd = open(arg.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *error = "cannot read " + quoted(arg) + ": " + strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            *error = "cannot read " + quoted(arg) + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            *error = "cannot read " + quoted(arg) + ": it is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A pipe or device can be read once: keep a copy to read twice.
            int flags = fcntl(fd, F_GETFL);
            // Blocking mode is restored because spool treats EAGAIN as a read error, and a pipe
            // with a slow writer would then fail.
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            bool ok = spool(fd, arg, &in->path, error);
            close(fd);
            if (!ok) return false;
            in->spooled = true;
        } else {
            in->has_source = true;
            in->source_dev = st.st_dev;
            in->source_ino = st.st_ino;
            close(fd);
        }
    }
    // An unreadable header is not a failure here: size.known stays false, and check_max_pixels
    // decides whether that matters.
    in->size = read_header_size(in->path);
    return true;
}

bool check_max_pixels(const input_file &in, const pixel_limit &limit, std::string *error) {
    if (!limit.max) return true;
    if (!in.size.known) {
        if (!limit.given) return true;  // the library tells what is wrong with it
        *error = "refusing " + quoted(in.shown) + " under --max-pixels: its size cannot be read from its header (" +
                 in.size.reason + ")";
        return false;
    }
    // A size equal to the limit passes: 16384x16384 is 268435456 pixels and fits the default,
    // while 16385x16384 is 268451840 and is refused.
    if (in.size.pixels() > *limit.max) {
        char buf[320];
        if (limit.given)
            snprintf(buf, sizeof buf, " declares %" PRId64 "x%" PRId64 " = %" PRIu64 " pixels, more than --max-pixels %" PRIu64,
                     in.size.width, in.size.height, in.size.pixels(), *limit.max);
        else
            snprintf(buf, sizeof buf,
                     " declares %" PRId64 "x%" PRId64 " = %" PRIu64 " pixels, more than the default limit of %" PRIu64
                     " (16384 x 16384); --max-pixels N sets another limit, --max-pixels 0 none",
                     in.size.width, in.size.height, in.size.pixels(), *limit.max);
        *error = "refusing " + quoted(in.shown) + ": it" + buf;
        return false;
    }
    return true;
}

bool same_file(const std::string &out, const std::string &input) {
    struct stat so, si;
    // Device and inode also match through hard links and symbolic links, which a comparison of
    // names could miss.
    if (stat(out.c_str(), &so) == 0 && stat(input.c_str(), &si) == 0)
        return so.st_dev == si.st_dev && so.st_ino == si.st_ino;
    std::error_code ec1, ec2;
    auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(out, ec1), ec1);
    auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(input, ec2), ec2);
    return !ec1 && !ec2 && a == b;
}

bool check_output(const std::string &out, const std::vector<const input_file *> &inputs, std::string *error) {
    if (out == "-") {
        *error = "the difference image cannot be written to standard output; give a file name";
        return false;
    }
    struct stat so;
    const bool out_exists = stat(out.c_str(), &so) == 0;
    for (const input_file *in : inputs) {
        // A spooled input is compared by its noted source, since its path is only the copy. A real
        // pipe has no source and so does not match.
        const bool same = in->spooled ? out_exists && in->has_source && so.st_dev == in->source_dev &&
                                            so.st_ino == in->source_ino
                                      : same_file(out, in->path);
        if (same) {
            *error = "refusing to write the difference image to " + quoted(out) + ": it is the input " +
                     quoted(in->shown) + (in->shown == "-" ? ", standard input is read from it" : "");
            return false;
        }
    }
    return true;
}

std::string size_text(const header_size &s) {
    if (!s.known) return "unknown size";
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

bool sizes_differ(const input_file &a, const input_file &b) {
    // An unknown size on either side gives false, so false does not prove that the sizes are
    // equal.
    return a.size.known && b.size.known && (a.size.width != b.size.width || a.size.height != b.size.height);
}

std::string explain_library_error(std::string message) {
    static const char kNoReason[] = ": (null)";
    const size_t n = sizeof kNoReason - 1;
    if (message.size() >= n && message.compare(message.size() - n, n, kNoReason) == 0)
        message += " (the decoder stopped without giving a reason: the file may be damaged, use a form of its "
                   "format that the decoder does not read, or need more memory than there is)";
    return message;
}

std::string with_shown_names(std::string message, const std::vector<const input_file *> &inputs) {
    message = explain_library_error(std::move(message));
    for (const input_file *in : inputs) {
        if (!in->spooled) continue;
        // The search resumes after the inserted name; starting again at the same place would loop
        // without end if the shown name contained the path.
        for (size_t at = message.find(in->path); at != std::string::npos; at = message.find(in->path, at + in->shown.size()))
            message.replace(at, in->path.size(), in->shown);
    }
    return message;
}
