// One writer at a time: an exclusive lock (flock) on a folder's own
// descriptor, held for the whole of a run. It is taken before the folder's
// state (a report folder's manifest, a baseline tree) is read, and the
// system drops it with the last descriptor, so a run that is killed leaves
// no lock behind, and no lock file is ever written into the folder.
//
// Where the file system does not lock (some network file systems), the
// lock cannot be taken: the run says so on standard error and goes on,
// with only the report manifest's record of a writer on this host to
// refuse a second one.
#ifndef OVIMAR_TOOLS_REPORT_FOLDER_LOCK_H
#define OVIMAR_TOOLS_REPORT_FOLDER_LOCK_H

#include <string>

class folder_lock {
public:
    folder_lock() = default;
    folder_lock(const folder_lock &) = delete;
    folder_lock &operator=(const folder_lock &) = delete;
    ~folder_lock();

    // Opens dir (an existing folder) and locks it without waiting. When
    // another process holds the lock: false with "another ovimar (process
    // N) is DOING 'DIR': HINT" (the process named where the system tells
    // it). Other failures to open: false with a message.
    bool take(const std::string &dir, const std::string &doing, const std::string &hint, std::string *error);

    // The folder's descriptor (-1 before take): what the run walks from.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// In a forked worker: closes the descriptors of the locks the parent
// holds, so that no worker keeps a lock past its parent's end.
void close_folder_locks_in_child();

#endif
