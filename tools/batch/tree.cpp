#include "batch/tree.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

const char *const kImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif", "tga", "psd",
                                        "hdr", "pic", "pnm", "ppm", "pgm", nullptr};

bool is_image_name(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name[dot - 1] == '/') return false;
    std::string ext = name.substr(dot + 1);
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

struct walker {
    std::map<std::string, tree_entry> *entries;
    bool expected_side;

    tree_entry &entry(const std::string &rel) {
        tree_entry &e = (*entries)[rel];
        e.path = rel;
        return e;
    }

    void walk(const fs::path &dir, const std::string &rel_dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) {
            entry(rel_dir).walk_error = "cannot read the folder '" + dir.string() + "': " + ec.message();
            return;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry &de = *it;
            std::string name = de.path().filename().string();
            std::string rel = rel_dir + name;
            std::error_code sec;
            bool link = de.is_symlink(sec);
            if (de.is_directory(sec)) {
                if (!link) walk(de.path(), rel + "/");
                continue;
            }
            if (!de.is_regular_file(sec) || !is_image_name(name)) continue;
            tree_entry &e = entry(rel);
            (expected_side ? e.in_expected : e.in_actual) = true;
        }
        if (ec) entry(rel_dir).walk_error = "cannot read the folder '" + dir.string() + "': " + ec.message();
    }
};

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
                std::string *error, bool actual_absent) {
    if (!check_tree_roots(expected_root, actual_absent ? expected_root : actual_root, error)) return false;
    std::map<std::string, tree_entry> found;  // std::string orders by unsigned bytes
    walker{&found, true}.walk(expected_root, "");
    if (!actual_absent) walker{&found, false}.walk(actual_root, "");
    // A root that lists but then fails to read is an error of the run, not an item.
    auto root_error = found.find("");
    if (root_error != found.end()) {
        *error = root_error->second.walk_error;
        return false;
    }
    entries->clear();
    entries->reserve(found.size());
    for (auto &kv : found) entries->push_back(std::move(kv.second));
    return true;
}

bool in_shard(const std::string &path, int index, int count) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (unsigned char c : path) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return int(h % uint64_t(count)) == index - 1;
}
