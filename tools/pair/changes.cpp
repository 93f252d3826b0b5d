/*
 * Checks where a difference image may be written, and turns a finished PNG one back into labelled
 * regions of change. Reading decodes the image, marks its pure red pixels one byte each,
 * optionally builds a transparent overlay from those marks, then clears the masked marks and
 * labels the rest. The overlay has to come before the masking, since both work on the same marks.
 */
#include "pair/changes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pair/image_header.h"

namespace {

// The result keeps its dot: "shot.PNG" gives ".png" and "shot" gives "". Only A to Z are folded,
// so the locale has no influence.
std::string lower_extension(const std::string &path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

}  // namespace

bool is_png_path(const std::string &path) { return lower_extension(path) == ".png"; }

bool check_diff_path(const std::string &path, std::string *error) {
    std::string ext = lower_extension(path);
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp") {
        *error = ext.empty() ? "the difference image '" + path + "' has no extension (use .png, .jpg, .jpeg or .bmp)"
                             : "unsupported difference image extension " + ext + " (use .png, .jpg, .jpeg or .bmp)";
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name such as "out.png" has no parent part and means the current folder, so there
    // is nothing to look up.
    if (folder.empty()) return true;
    struct stat st;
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

bool read_changes(const std::string &png_path, const std::vector<pixel_rect> &masks, change_map *out,
                  std::string *error, std::string *overlay) {
    decoded_image img;
    std::string why;
    if (!decode_rgba(png_path, &img, &why)) {
        *error = "cannot read the difference image '" + png_path + "': " + why;
        return false;
    }
    const int64_t w = img.width, h = img.height;
    // Widened before multiplying, so that the product is not computed in int.
    const size_t n = size_t(w) * size_t(h);
    // Left uninitialised on purpose: the next loop writes each of the n bytes.
    std::unique_ptr<uint8_t[]> marks(new uint8_t[n]);
    const unsigned char *p = img.pixels;
    bool any = false;
    // The inner assignment stores the mark and |= gathers it: (255, 0, 0) stores 1 and sets any,
    // (200, 200, 200) stores 0. Alpha is not looked at.
    for (size_t i = 0; i < n; i++, p += 4) any |= (marks[i] = p[0] == 255 && p[1] == 0 && p[2] == 0);
    if (overlay) {
        overlay->clear();
        if (any) {
            // Rewritten in place: the decoded pixels are not needed again.
            unsigned char *q = img.pixels;
            for (size_t i = 0; i < n; i++, q += 4) {
                // One value serves as red and as alpha, giving (255, 0, 0, 255) or (0, 0, 0, 0).
                const unsigned char v = marks[i] ? 255 : 0;
                q[0] = v;
                q[1] = q[2] = 0;
                q[3] = v;
            }
            // A failed encoding costs only the overlay; the regions are still labelled and the
            // call succeeds.
            if (!encode_png_rgba(img.pixels, img.width, img.height, overlay)) overlay->clear();
        }
    }
    clear_masked(marks.get(), w, h, masks);
    *out = label_changes(marks.get(), w, h);
    return true;
}
