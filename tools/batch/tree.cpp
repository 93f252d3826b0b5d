/*
 * Lists two folder trees into one set of entries keyed by relative path, so that a file found on
 * both sides ends up as one entry with both flags set. walk_trees checks the roots, runs one
 * walker per tree over a shared map and shared notes, then marks what lies under paths that a
 * walker had to skip. That marking needs both walks finished, because the affected entries may
 * come from the other tree. in_shard separately assigns a path to one shard by its hash.
 */
#include "batch/tree.h"

#include "report/paths.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

const char *const kImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif", "tga", "psd",
                                        "hdr", "pic", "pnm", "ppm", "pgm", nullptr};

bool is_image_name(const std::string &name) {
    size_t dot = name.rfind('.');
    // A name that is only an extension, such as ".png" or "a/.png", is a hidden file and not an
    // image.
    if (dot == std::string::npos || dot == 0 || name[dot - 1] == '/') return false;
    std::string ext = name.substr(dot + 1);
    // Only ASCII letters are lowered, by hand, so the result does not depend on the locale.
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (const char *const *e = kImageExtensions; *e; e++)
        if (ext == *e) return true;
    return false;
}

std::string tree_path(const std::string &dir, const std::string &rel) {
    if (!dir.empty() && dir.back() == '/') return dir + rel;
    return dir + "/" + rel;
}

namespace {

const char *special_kind(fs::file_type t) {
    switch (t) {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::character: return "a character device";
        case fs::file_type::block: return "a block device";
        default: return "not a regular file";
    }
}

// NAME.ovimar-update-PID: what earlier versions called a baseline being
// written.
bool earlier_temp_name(const std::string &name) {
    static const char kMarker[] = ".ovimar-update-";
    // sizeof counts the closing NUL, hence the - 1 for the text length. "a.png.ovimar-update-123"
    // passes; a name that ends right after the marker or has a non-digit there does not.
    size_t at = name.rfind(kMarker);
    if (at == std::string::npos || at + sizeof kMarker - 1 == name.size()) return false;
    return name.find_first_not_of("0123456789", at + sizeof kMarker - 1) == std::string::npos;
}

struct walker {
    std::map<std::string, tree_entry> *entries;
    bool expected_side;
    std::string root;
    walk_notes *notes;
    std::vector<std::string> skipped;  // paths (a folder's ends in '/') whose other side is shielded

    // Creates the entry on first use and returns the existing one after that, which is how the two
    // walkers come to fill in the same item.
    tree_entry &entry(const std::string &rel) {
        tree_entry &e = (*entries)[rel];
        e.path = rel;
        return e;
    }

    // Messages are appended, so an item that is bad in both trees reports both. The path also goes
    // into skipped, which later marks this side of the entry as skipped.
    void error_item(const std::string &rel, const std::string &message) {
        tree_entry &e = entry(rel);
        e.walk_error += (e.walk_error.empty() ? "" : "; ") + message;
        skipped.push_back(rel);
        notes->warnings.push_back(message + ": the item is an error");
    }

    // For paths that are not items themselves: no entry is made, only the path is remembered, so
    // entries from the other tree at or below it can be marked.
    void skip(const std::string &rel, const std::string &message) {
        skipped.push_back(rel);
        notes->warnings.push_back(message + ": skipped (nothing under it counts as missing)");
    }

    // An entry that is a symbolic link: a link to a regular file is read as
    // the file it leads to; anything else is reported.
    void link(const fs::path &full, const std::string &rel, bool image) {
        // status follows the link and read_symlink gives its text. They use separate error codes,
        // so a target that cannot be read as text shows as "?" without changing how the link is
        // classed.
        std::error_code ec, lec;
        fs::file_status st = fs::status(full, ec);
        std::string target = fs::read_symlink(full, lec).string();
        std::string named = quoted_path(tree_path(root, rel)), to = lec ? std::string("?") : quoted_path(target);
        if (!ec && fs::is_regular_file(st)) {
            if (image) (expected_side ? entry(rel).in_expected : entry(rel).in_actual) = true;
            return;
        }
        std::string message;
        if (!ec && fs::is_directory(st)) message = named + " is a link to a folder (" + to + "); links to folders are not followed";
        else if (ec == std::errc::no_such_file_or_directory) message = named + " is a dangling link (to " + to + ")";
        else if (ec == std::errc::too_many_symbolic_link_levels) message = named + " is a link loop (through " + to + ")";
        else if (ec) message = named + " is a link (to " + to + ") that cannot be followed: " + ec.message();
        else if (!image) return;  // a link to a FIFO or device not named like an image: not ours
        else message = named + " is a link to " + special_kind(st.type()) + " (" + to + "), not to an image file";
        if (image) error_item(rel, message);
        else skip(rel, message);
    }

    // rel_dir is empty for the root and otherwise ends in '/', so names can be appended directly.
    // A folder that cannot be read becomes an entry under that same key, such as "pages/", which
    // no file can have; the root's key is "".
    void walk(const fs::path &dir, const std::string &rel_dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) {
            entry(rel_dir).walk_error = "cannot read the folder '" + dir.string() + "': " + ec.message();
            skipped.push_back(rel_dir);
            return;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry &de = *it;
            std::string name = de.path().filename().string();
            std::string rel = rel_dir + name;
            const bool image = is_image_name(name);
            std::error_code sec;
            // symlink_status does not follow links, so a link to a folder goes to link() and is
            // never descended into. This also keeps link cycles from recursing without end.
            fs::file_status st = de.symlink_status(sec);
            if (sec) {
                if (image) error_item(rel, "cannot read " + quoted_path(tree_path(root, rel)) + ": " + sec.message());
                continue;
            }
            if (fs::is_symlink(st)) {
                link(de.path(), rel, image);
            } else if (fs::is_directory(st)) {
                walk(de.path(), rel + "/");
            } else if (fs::is_regular_file(st)) {
                if (image) (expected_side ? entry(rel).in_expected : entry(rel).in_actual) = true;
                else if (expected_side && name.find(".ovimar-tmp.") != std::string::npos)
                    notes->expected_temp_files.push_back(rel);
                else if (expected_side && earlier_temp_name(name))
                    notes->warnings.push_back(quoted_path(tree_path(root, rel)) +
                                              " looks like a temporary file left by an interrupted update of an "
                                              "earlier ovimar (it names no host, so it is not removed): remove it "
                                              "by hand");
            } else if (image) {
                error_item(rel, quoted_path(tree_path(root, rel)) + " is " + special_kind(st.type()) +
                                    ", not an image file");
            }
        }
        // A failed increment makes the iterator equal to end, so the loop can finish without
        // reaching its own break. Testing ec here keeps a half-read folder from passing as
        // complete.
        if (ec) {
            entry(rel_dir).walk_error = "cannot read the folder '" + dir.string() + "': " + ec.message();
            skipped.push_back(rel_dir);
        }
    }
};

// Marks the entries at or below each skipped path of one tree as shielded
// on that side.
void shield(std::map<std::string, tree_entry> *found, const std::vector<std::string> &skipped, bool expected_side) {
    // The map is sorted by bytes, so the keys under a folder are one contiguous run starting at
    // lower_bound. The added '/' keeps "a" from covering "a.png" or "ab/c.png", while "a/b.png" is
    // marked. The separate exact lookup covers a skipped path that is itself an item, such as a
    // link named "x.png".
    for (const std::string &s : skipped) {
        const std::string folder = !s.empty() && s.back() == '/' ? s : s + "/";
        auto mark = [&](tree_entry &e) { (expected_side ? e.expected_skipped : e.actual_skipped) = true; };
        auto exact = found->find(s);
        if (exact != found->end()) mark(exact->second);
        for (auto it = found->lower_bound(folder); it != found->end() && it->first.compare(0, folder.size(), folder) == 0; ++it)
            mark(it->second);
    }
}

bool check_root(const std::string &root, const char *which, std::string *error) {
    std::error_code ec;
    fs::file_status st = fs::status(root, ec);
    if (ec || !fs::is_directory(st)) {
        *error = std::string("the ") + which + " folder '" + root + "' " +
                 (ec ? "cannot be read: " + ec.message() : std::string("is not a folder"));
        return false;
    }
    return true;
}

}  // namespace

bool check_tree_roots(const std::string &expected_root, const std::string &actual_root, std::string *error) {
    return check_root(expected_root, "expected", error) && check_root(actual_root, "actual", error);
}

bool walk_trees(const std::string &expected_root, const std::string &actual_root, std::vector<tree_entry> *entries,
                std::string *error, walk_notes *notes, bool actual_absent) {
    // When the actual tree is absent, the expected root stands in for it, so the second check
    // passes and the missing folder is no error.
    if (!check_tree_roots(expected_root, actual_absent ? expected_root : actual_root, error)) return false;
    std::map<std::string, tree_entry> found;  // std::string orders by unsigned bytes
    walk_notes own_notes;
    if (!notes) notes = &own_notes;
    walker expected{&found, true, expected_root, notes, {}}, actual{&found, false, actual_root, notes, {}};
    expected.walk(expected_root, "");
    if (!actual_absent) actual.walk(actual_root, "");
    shield(&found, expected.skipped, true);
    shield(&found, actual.skipped, false);
    std::sort(notes->warnings.begin(), notes->warnings.end());  // the same whatever order the folders list in
    std::sort(notes->expected_temp_files.begin(), notes->expected_temp_files.end());
    // A root that lists but then fails to read is an error of the run, not an item.
    auto root_error = found.find("");
    if (root_error != found.end()) {
        *error = root_error->second.walk_error;
        return false;
    }
    // The caller's list is replaced only once nothing can fail any more. Taking the values in map
    // order gives one entry per path, sorted by path.
    entries->clear();
    entries->reserve(found.size());
    for (auto &kv : found) entries->push_back(std::move(kv.second));
    return true;
}

// index counts from 1 and count must be at least 1. The result depends on the path's bytes alone,
// so separate machines agree without talking, and each path falls to exactly one index: with count
// 3, a remainder of 0 belongs to shard 1 and 2 to shard 3.
bool in_shard(const std::string &path, int index, int count) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
    // Reading the bytes as unsigned keeps those above 127 from being sign-extended, which would
    // give another hash where char is signed.
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return int(h % uint64_t(count)) == index - 1;
}
