/*
 * Vets a difference image path by its extension and then its folder, so that a bad path is refused
 * with a precise message before the library is called.
 */
#include "pair/changes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pair/image_header.h"

namespace {

std::string lower_extension(const std::string &path) {
    // A file named just ".png" counts as having no extension, so it is refused.
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

}  // namespace

bool check_diff_path(const std::string &path, std::string *error) {
    std::string ext = lower_extension(path);
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp") {
        *error = ext.empty() ? "the difference image '" + path + "' has no extension (use .png, .jpg, .jpeg or .bmp)"
                             : "unsupported difference image extension " + ext + " (use .png, .jpg, .jpeg or .bmp)";
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as out.png has no folder part and goes to the current folder.
    if (folder.empty()) return true;
    struct stat st;
    // stat follows symbolic links, so a link to a folder passes. ENOTDIR below means that an
    // earlier part of the path is a file.
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = "cannot write the difference image '" + path + "': '" + folder.string() + "' is not a folder";
    } else if (errno == ENOENT || errno == ENOTDIR) {
        *error = "cannot write the difference image '" + path + "': the folder '" + folder.string() +
                 "' does not exist";
    } else {
        *error = "cannot write the difference image '" + path + "': the folder '" + folder.string() + "': " +
                 strerror(errno);
    }
    return false;
}
