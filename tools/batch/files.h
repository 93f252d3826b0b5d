// Files inside a tree (the baseline tree, the report folder), reached from
// the tree's root one component at a time without following symbolic
// links, so that nothing is read or written through a link inside it (the
// root itself may be one). Writes go through a temporary file in the same
// folder that is fsynced and renamed over the old file, keeping its mode.
#ifndef OVIMAR_TOOLS_BATCH_FILES_H
#define OVIMAR_TOOLS_BATCH_FILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nettle/sha2.h>

#include "report/tree_walk.h"

// Opens root/rel for reading: a regular file reached without following
// links below root. -1 with a message naming the path on failure.
int open_tree_file(const std::string &root, const std::string &rel, std::string *error);

// Reads root/rel, a regular file reached without following links below
// root. false with a message naming the path on failure.
bool read_tree_file(const std::string &root, const std::string &rel, std::string *content, std::string *error);

// Replaces (or creates) root/rel with content: missing folders are made,
// and each folder on the way must be a real folder, not a link. The file is
// written to rel's folder under its temporary name (report/temp_files.h),
// fsynced and renamed over NAME, with the old file's mode (a new file gets 0666 less the
// umask). An existing root/rel that is a symbolic link or not a regular
// file is not replaced. *existed says whether a file was replaced.
bool replace_tree_file(const std::string &root, const std::string &rel, const std::string &content, bool *existed,
                       std::string *error);

// Writes what fill writes into the temporary file (false with a message in
// *why), then hands check (when set) a path that opens the complete
// temporary file, which it may refuse (false with a message); only then is
// the file renamed over root/rel, as replace_tree_file does. On failure the
// temporary file is removed and *error holds fill's or check's message.
using tree_file_fill = std::function<bool(int fd, std::string *why)>;
using tree_file_check = std::function<bool(const std::string &written, std::string *why)>;
bool replace_tree_file_with(const std::string &root, const std::string &rel, const tree_file_fill &fill,
                            const tree_file_check &check, bool *existed, std::string *error);

// Removing a file of a tree (remove_tree_file) and the walk itself:
// report/tree_walk.h.

// Temporary names and their staleness: report/temp_files.h.

// SHA-256 of bytes, in lower-case hex (nettle).
class sha256_hasher {
public:
    sha256_hasher();
    void update(const void *data, size_t size);
    std::string hex();

private:
    sha256_ctx ctx_;
};
std::string sha256_hex(const std::string &data);

#endif
