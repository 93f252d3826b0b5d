/*
 * Opens, removes and sweeps entries in a folder tree through directory descriptors instead of full
 * path strings. A relative path is first checked and split, then folder_chain opens one descriptor
 * per folder and keeps them until it is destroyed. File removal, the pruning of emptied folders
 * and the opening of a subfolder all act on the last name or on descriptors in that chain; joined
 * paths serve only for messages and reported results. The sweep for stale temporary files works on
 * a folder descriptor its caller already holds.
 */
#include "report/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report/paths.h"
#include "report/temp_files.h"

namespace {

bool fail(std::string *error, const std::string &message) {
    // Callers may pass a null error when only the result matters, as open_tree_folder does.
    if (error) *error = message;
    return false;
}

std::string errno_text(int e) { return std::strerror(e); }

// Keeps empty parts so that plain_relative_path can reject them: "a//b" gives "a", "", "b", and
// "a/" gives "a", "".
std::vector<std::string> split(const std::string &rel) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

bool plain_relative_path(const std::string &rel) {
    if (rel.empty() || rel[0] == '/') return false;
    for (const std::string &part : split(rel))
        if (part.empty() || part == "." || part == "..") return false;
    // The system calls take c_str(), which would end at an embedded NUL and so act on a shorter
    // name than the one checked.
    return rel.find('\0') == std::string::npos;
}

folder_chain::~folder_chain() {
    for (int fd : fds) ::close(fd);
}

std::string folder_chain::path(size_t n) const {
    std::string p = root;
    for (size_t i = 0; i < n; i++) p = join_path(p, names[i]);
    return p;
}

// Appends to fds without clearing it, so a chain is opened once. After a failure the descriptors
// opened so far stay in fds for the destructor to close.
bool folder_chain::open(const std::string &root_dir, const std::string &rel, bool create, std::string *error,
                        int root_fd, bool *link_on_way, bool *missing) {
    root = root_dir;
    if (link_on_way) *link_on_way = false;
    if (missing) *missing = false;
    if (!plain_relative_path(rel)) return fail(error, "the path " + quoted_path(rel) + " is not a plain relative path");
    names = split(rel);
    // The destructor closes every entry of fds, so a caller's root_fd is duplicated to leave the
    // original open. An empty root means the current directory.
    int fd = root_fd >= 0 ? ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0)
                          : ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open the folder " + quoted_path(root) + ": " + errno_text(errno));
    fds.push_back(fd);
    // Stops before the last component: for "a/b/c.txt" fds ends as root, a, a/b, and for "c.txt"
    // it holds root alone.
    for (size_t i = 0; i + 1 < names.size(); i++) {
        const std::string &name = names[i];
        int next = ::openat(fds.back(), name.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means something else made the name after the first openat; the second openat,
            // with the same flags, decides whether it is a usable folder.
            if (::mkdirat(fds.back(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(error, "cannot create the folder " + quoted_path(path(i + 1)) + ": " + errno_text(errno));
            next = ::openat(fds.back(), name.c_str(), kFolderFlags);
        }
        if (next < 0) {
            // Saved because the fstatat below can overwrite errno before the message is built.
            int e = errno;
            if (e == ENOENT && missing) *missing = true;
            if ((e == ELOOP || e == ENOTDIR) && link_on_way) *link_on_way = true;
            struct stat st;
            // A regular file in the way can also give ENOTDIR, so the entry itself is examined
            // before the message calls it a link.
            if ((e == ELOOP || e == ENOTDIR) && ::fstatat(fds.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return fail(error, quoted_path(path(i + 1)) +
                                       " is a symbolic link: ovimar does not write or read through links");
            return fail(error, "cannot open the folder " + quoted_path(path(i + 1)) + ": " + errno_text(e));
        }
        fds.push_back(next);
    }
    return true;
}

bool remove_tree_file(const std::string &root, const std::string &rel, std::vector<std::string> *removed_folders,
                      std::string *error) {
    folder_chain chain;
    if (!chain.open(root, rel, false, error)) return false;
    const std::string shown = chain.path(chain.names.size());
    struct stat st;
    if (::fstatat(chain.parent(), chain.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, "cannot remove " + quoted_path(shown) + ": " + errno_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(error, "cannot remove " + quoted_path(shown) + ": it is a folder");
    if (::unlinkat(chain.parent(), chain.leaf().c_str(), 0) != 0)
        return fail(error, "cannot remove " + quoted_path(shown) + ": " + errno_text(errno));
    // Folders this removal emptied, up to but not including root. A folder
    // that still holds anything (an empty folder included) stays.
    for (size_t i = chain.names.size() - 1; removed_folders && i >= 1; i--) {
        // The parent of names[i - 1] is fds[i - 1]: for "a/b/c.txt", i = 2 removes b from a, then
        // i = 1 removes a from root. A refusal ends the climb without an error, since the file is
        // already gone.
        if (::unlinkat(chain.fds[i - 1], chain.names[i - 1].c_str(), AT_REMOVEDIR) != 0) break;
        removed_folders->push_back(chain.path(i));
    }
    return true;
}

int open_tree_folder(int root_fd, const std::string &root, const std::string &rel) {
    if (rel.empty()) return ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    folder_chain chain;
    if (!chain.open(root, rel, false, nullptr, root_fd)) return -1;
    // The new descriptor is not part of chain, so it outlives it and the caller must close it.
    return ::openat(chain.parent(), chain.leaf().c_str(), kFolderFlags);
}

bool remove_stale_temp_files_at(int dir_fd, const std::string &dir, std::string *error) {
    // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and dir_fd
    // stays open for the caller.
    int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return true;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return true;  // a folder that cannot be read has none
    }
    bool ok = true;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        temp_file_owner o;
        if (!parse_temp_file_name(name, &o) || !temp_file_is_stale(name)) continue;
        struct stat st;
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string path = join_path(dir, name);
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
            // Already removed by something else, which is the result wanted.
            if (errno == ENOENT) continue;
            ok = fail(error, "cannot remove the stale temporary file " + quoted_path(path) + ": " + errno_text(errno));
            break;
        }
        std::fprintf(stderr, "ovimar: removed %s, left by process %ld on %s, which has ended\n",
                     quoted_path(path).c_str(), static_cast<long>(o.pid), o.host.c_str());
    }
    ::closedir(d);
    return ok;
}
