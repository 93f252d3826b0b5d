// Walking a tree (a report folder, a baseline tree) from a descriptor of
// its root, one component at a time, each folder opened from the one
// before it with O_NOFOLLOW: nothing below the root is reached through a
// symbolic link (the root itself may be one), and a folder swapped for a
// link between one step and the next cannot send a later step elsewhere,
// since every step works on the descriptors already open. Removals go
// through unlinkat relative to the parent's descriptor for the same reason.
#ifndef OVIMAR_TOOLS_REPORT_TREE_WALK_H
#define OVIMAR_TOOLS_REPORT_TREE_WALK_H

#include <string>
#include <vector>

// Whether rel is a relative path of plain components ('/' separated, none
// empty, "." or "..").
bool plain_relative_path(const std::string &rel);

// The folders from root down to rel's folder: fds[0] is root, fds[i] the
// folder after i components. Closed on destruction.
struct folder_chain {
    std::string root;                // as given, for messages
    std::vector<std::string> names;  // the components of rel, the file's name last
    std::vector<int> fds;

    folder_chain() = default;
    folder_chain(const folder_chain &) = delete;
    folder_chain &operator=(const folder_chain &) = delete;
    ~folder_chain();

    int parent() const { return fds.back(); }
    const std::string &leaf() const { return names.back(); }
    // root joined with the first n components.
    std::string path(size_t n) const;

    // Opens root and the folders of rel but its last component (create:
    // missing folders are made). root_fd, when not -1, is a descriptor of
    // root to start from (it is duplicated, not taken). false with a
    // message naming the path on failure; *link_on_way (when not null) is
    // set when a component on the way is a symbolic link or not a folder,
    // and *missing (when not null) when one does not exist.
    bool open(const std::string &root_dir, const std::string &rel, bool create, std::string *error,
              int root_fd = -1, bool *link_on_way = nullptr, bool *missing = nullptr);
};

// Removes root/rel (a file, or a link itself, never what it leads to), then
// with removed_folders, each folder between it and root that this left
// empty; *removed_folders gets their paths (root/...), deepest first.
bool remove_tree_file(const std::string &root, const std::string &rel, std::vector<std::string> *removed_folders,
                      std::string *error);

// Opens the folder root/rel (rel empty: root itself) by the walk above, for
// reading its entries; -1 when it is missing, a link, or not a folder.
int open_tree_folder(int root_fd, const std::string &root, const std::string &rel);

// Removes the stale temporary files (temp_files.h) directly inside the
// folder dir_fd, shown as dir in messages: regular files only, each named
// on standard error. false with a message when one cannot be removed.
bool remove_stale_temp_files_at(int dir_fd, const std::string &dir, std::string *error);

#endif
