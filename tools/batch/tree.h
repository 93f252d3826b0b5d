// Walking the expected and actual trees of a batch and pairing their image
// files by relative path.
#ifndef OVIMAR_TOOLS_BATCH_TREE_H
#define OVIMAR_TOOLS_BATCH_TREE_H

#include <string>
#include <vector>

struct tree_entry {
    std::string path;  // relative, '/' separators, raw bytes
    bool in_expected = false, in_actual = false;
    std::string walk_error;  // a folder that could not be read (path ends in '/')
};

// The file-name extensions taken as images, compared without case.
extern const char *const kImageExtensions[];

bool is_image_name(const std::string &name);

// Where a file of the trees lies: dir + "/" + the relative path.
std::string tree_path(const std::string &dir, const std::string &rel);

// Both trees' image files (regular files, or symbolic links to them; links
// to folders are not followed), paired by relative path and sorted by it in
// byte order. A folder inside a tree that cannot be read becomes an entry
// with walk_error set. false with a message when a root is not a readable
// folder. With actual_absent the actual root is known not to exist and is
// taken as an empty tree (--allow-empty).
bool walk_trees(const std::string &expected_root, const std::string &actual_root, std::vector<tree_entry> *entries,
                std::string *error, bool actual_absent = false);

// false with a message when either root is not a readable folder.
bool check_tree_roots(const std::string &expected_root, const std::string &actual_root, std::string *error);

// Whether path belongs to shard index of count (1-based): decided by a hash
// of the path's bytes alone, so every shard sees the same split whatever
// order the file system lists the files in.
bool in_shard(const std::string &path, int index, int count);

#endif
