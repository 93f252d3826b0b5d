// Walking the expected and actual trees of a batch and pairing their image
// files by relative path.
#ifndef OVIMAR_TOOLS_BATCH_TREE_H
#define OVIMAR_TOOLS_BATCH_TREE_H

#include <string>
#include <vector>

struct tree_entry {
    std::string path;  // relative, '/' separators, raw bytes
    bool in_expected = false, in_actual = false;
    // A folder that could not be read (path ends in '/'), or an entry named
    // like an image that is not a file nor a link to one (a link to a
    // folder, a dangling link, a link loop, a FIFO, a socket, a device).
    std::string walk_error;
    // That tree skipped this path or a folder above it (a link to a folder,
    // a dangling link, a folder it could not read...), so the path's absence
    // there says nothing: the item is never "missing" enough to delete.
    bool expected_skipped = false, actual_skipped = false;
};

// What the walk saw besides the pairs: one warning per entry it skipped,
// and the temporary files of baseline writes found in the expected tree
// (relative paths) for the caller to clean up.
struct walk_notes {
    std::vector<std::string> warnings;
    std::vector<std::string> expected_temp_files;
};

// The file-name extensions taken as images, compared without case.
extern const char *const kImageExtensions[];

bool is_image_name(const std::string &name);

// Where a file of the trees lies: dir + "/" + the relative path.
std::string tree_path(const std::string &dir, const std::string &rel);

// Both trees' image files (regular files, or symbolic links to them),
// paired by relative path and sorted by it in byte order. Links to folders
// are not followed. A folder inside a tree that cannot be read, and an entry
// named like an image that is not a file nor a link to one, become entries
// with walk_error set; these, links to folders and broken links of any name
// are skipped with a warning in notes, and shield the other tree's paths at
// and below them (expected_skipped, actual_skipped). false with a message
// when a root is not a readable folder. With actual_absent the actual root
// is known not to exist and is taken as an empty tree (--allow-empty).
bool walk_trees(const std::string &expected_root, const std::string &actual_root, std::vector<tree_entry> *entries,
                std::string *error, walk_notes *notes = nullptr, bool actual_absent = false);

// false with a message when either root is not a readable folder.
bool check_tree_roots(const std::string &expected_root, const std::string &actual_root, std::string *error);

// Whether path belongs to shard index of count (1-based): decided by a hash
// of the path's bytes alone, so every shard sees the same split whatever
// order the file system lists the files in.
bool in_shard(const std::string &path, int index, int count);

#endif
