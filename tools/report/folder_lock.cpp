/*
 * Takes an exclusive flock on a folder without waiting, and names the process in the way when
 * there is one. take() opens the folder and tries the lock; on contention it looks the holder up
 * in /proc/locks, and on success it stores the descriptor both in the object and in a list shared
 * by the whole process. The destructor takes it off that list and closes it, and a forked child
 * walks the same list to close its inherited copies.
 */
#include "report/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "report/paths.h"

namespace {

std::vector<int> &held() {
    static std::vector<int> fds;
    return fds;
}

// The process that holds a flock on the file st names, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"), or 0 when not known.
long lock_holder(const struct stat &st) {
    std::ifstream in("/proc/locks");
    char id[64];
    // The file's form in /proc/locks: device numbers in hex, inode in decimal, so device 8:1 with
    // inode 5678 gives 08:01:5678.
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    for (std::string line; std::getline(in, line);) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not the holder
        std::istringstream words(line);
        std::string number, type, mode, access, pid, file;
        if (!(words >> number >> type >> mode >> access >> pid >> file)) continue;
        if (type == "FLOCK" && file == id) {
            long p = std::strtol(pid.c_str(), nullptr, 10);
            if (p > 0 && p != ::getpid()) return p;
        }
    }
    return 0;
}

}  // namespace

folder_lock::~folder_lock() {
    if (fd_ < 0) return;
    auto &fds = held();
    // Off the list before the close: the system may reuse the number, and a later child would
    // close the wrong file.
    fds.erase(std::remove(fds.begin(), fds.end(), fd_), fds.end());
    ::close(fd_);
}

bool folder_lock::take(const std::string &dir, const std::string &doing, const std::string &hint,
                       std::string *error) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open the folder " + quoted_path(dir) + ": " + std::strerror(errno);
        return false;
    }
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0 && errno == EWOULDBLOCK) {
        struct stat st;
        long pid = 0;
        // A lock that is just being taken may not be listed yet: a few looks.
        for (int look = 0; look < 5 && pid == 0 && ::fstat(fd, &st) == 0; look++) {
            pid = lock_holder(st);
            if (pid == 0) ::usleep(2000);
        }
        ::close(fd);
        *error = "another ovimar" + (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string(" process")) +
                 " is " + doing + " " + quoted_path(dir) + ": " + hint;
        return false;
    }
    // Failures other than contention only warn; the descriptor is still kept, so fd() works.
    if (r != 0)
        std::fprintf(stderr,
                     "ovimar: warning: cannot lock %s (%s), so a second ovimar writing it at the same time would not "
                     "be refused\n",
                     quoted_path(dir).c_str(), std::strerror(errno));
    fd_ = fd;
    held().push_back(fd);
    return true;
}

void close_folder_locks_in_child() {
    // The flock belongs to the open file shared with the parent, so closing the child's copy does
    // not unlock it.
    for (int fd : held()) ::close(fd);
    held().clear();
}
