#include "batch/item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "batch/files.h"
#include "pair/diff_output.h"
#include "pair/gates.h"
#include "pair/image_header.h"
#include "pair/inputs.h"
#include "pair/judge.h"
#include "pair/measure.h"
#include "report/folder.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

std::optional<image_size> size_of(const header_size &h) {
    if (!h.known) return std::nullopt;
    return image_size{int(h.width), int(h.height)};
}

// One side of an item, opened once: the library, the header reader and the
// copy into the report all read the file this descriptor holds, so what
// reaches the report is what decoded, even if the tree changes meanwhile.
// A link to a file is followed (the walk vouched for it); anything that is
// not a regular file by now is refused.
struct opened_file {
    std::string path;     // in the tree, for messages
    std::string library;  // what the library and the header reader open
    int fd = -1;
    ~opened_file() {
        if (fd >= 0) ::close(fd);
    }
    bool open(const std::string &p, std::string *error) {
        path = library = p;
        fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            *error = "cannot read " + quoted_path(p) + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = quoted_path(p) + " is not a regular file";
            return false;
        }
        std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
        struct stat again;
        if (::stat(by_fd.c_str(), &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) library = by_fd;
        return true;
    }
    // The library names the file it opened: put back the tree's name.
    std::string named(std::string message) const {
        message = explain_library_error(std::move(message));
        if (library == path) return message;
        const std::string from = "'" + library + "'", to = "'" + path + "'";
        for (size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
        return message;
    }
};

// Copies an opened tree file into the report folder under images/SIDE/PATH
// and records its place relative to the report folder, and the SHA-256 of
// the copy when sha256 is given.
void copy_into_report(const batch_settings &s, const opened_file &from, const std::string &side,
                      const std::string &rel, std::optional<std::string> *recorded, std::optional<std::string> *sha256,
                      work_result *r) {
    std::string place = report_image_path(side, rel), error;
    sha256_hasher hash;
    auto fill = [&](int out, std::string *why) {
        char buf[1 << 16];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(from.fd, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = "cannot read " + quoted_path(from.path) + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) return true;
            at += n;
            hash.update(buf, size_t(n));
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buf + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {  // write_report_file names the file
                    *why = std::strerror(w < 0 ? errno : ENOSPC);
                    return false;
                }
                done += w;
            }
        }
    };
    if (!write_report_file(s.report_dir, place, fill, &error, false)) {
        r->write_errors.push_back(error);
        return;
    }
    *recorded = place;
    if (sha256) *sha256 = hash.hex();
}

void record_changes(const change_map &c, batch_item *it) {
    it->bounding_box = c.bounding_box;
    for (const change_region &g : c.regions)
        it->regions.push_back({g.box.x, g.box.y, g.box.width, g.box.height, g.pixels});
    it->regions_total = c.regions_total;
}

// The engine writes the difference image into the open temporary file
// through /proc/self/fd, so that it is created as every report file is
// (no link followed, renamed into place) and no temporary file of the
// library's own is left behind when the worker is killed. true when it was
// written.
bool write_diff(const batch_settings &s, pair_judgement &judged, const opened_file &a, const opened_file &b,
                const std::string &rel, work_result *r) {
    std::string place = report_image_path("diff", rel), error;
    bool ok = write_report_file(
        s.report_dir, place,
        [&](int fd, std::string *e) {
            std::string target = "/proc/self/fd/" + std::to_string(fd), message;
            int saved_errno = 0;
            if (judged.write_diff(target, &message, &saved_errno)) return true;
            const std::string reason = write_failure_reason(saved_errno);
            *e = b.named(a.named(message));
            size_t at = e->find(target);  // the library names what it was given
            if (at != std::string::npos) {
                e->replace(at, target.size(), (fs::path(s.report_dir) / place).string());
                if (!reason.empty()) *e += ": " + reason;
            }
            return false;
        },
        &error, false);
    if (!ok) {
        r->write_errors.push_back(error);
        return false;
    }
    r->item.diff_image = place;
    return true;
}

// Writes a PNG the worker made (the overlay, the thumbnail) into the report
// as images/SIDE/PATH.png and records its place.
void place_png(const batch_settings &s, const std::string &png, const std::string &side, const std::string &rel,
               std::optional<std::string> *recorded, work_result *r) {
    std::string place = report_image_path(side, rel), error;
    auto fill = [&](int fd, std::string *why) {
        if (write_all(fd, png.data(), png.size())) return true;
        *why = std::strerror(errno);
        return false;
    };
    if (!write_report_file(s.report_dir, place, fill, &error, false)) {
        r->write_errors.push_back(error);
        return;
    }
    *recorded = place;
}

}  // namespace

std::string report_image_path(const std::string &side, const std::string &rel) {
    if (side != "diff" && side != "overlay" && side != "thumb") return "images/" + side + "/" + rel;
    // NAME.png, unless that passes the longest file name (NAME_MAX, 255
    // bytes): then as much of NAME as fits, cut at a character's start, a
    // '~' and 16 hex digits of its path's hash. No image name of the walk
    // ends that way, so no other item's image gets the same name.
    const size_t slash = rel.rfind('/'), start = slash == std::string::npos ? 0 : slash + 1;
    const size_t name_max = 255, suffix = 1 + 16 + 4;  // "~" HASH ".png"
    if (rel.size() - start + 4 <= name_max) return "images/" + side + "/" + rel + ".png";
    size_t keep = name_max - suffix;
    while (keep > 0 && (static_cast<unsigned char>(rel[start + keep]) & 0xC0) == 0x80) keep--;
    return "images/" + side + "/" + rel.substr(0, start + keep) + "~" + sha256_hex(rel).substr(0, 16) + ".png";
}

std::vector<std::string> planned_report_files(const tree_entry &e) {
    if (!e.walk_error.empty()) return {};
    std::vector<std::string> files;
    if (e.in_expected) files.push_back(report_image_path("expected", e.path));
    if (e.in_actual) files.push_back(report_image_path("actual", e.path));
    if (e.in_expected && e.in_actual) {
        files.push_back(report_image_path("diff", e.path));
        files.push_back(report_image_path("overlay", e.path));
    }
    if (e.in_expected || e.in_actual) files.push_back(report_image_path("thumb", e.path));
    return files;
}

namespace {

work_result compare_item_untimed(const batch_settings &s, const tree_entry &e) {
    work_result r;
    batch_item &it = r.item;
    if (!e.walk_error.empty()) {
        it.status = "error";
        it.error = e.walk_error;
        return r;
    }
    std::string error;
    opened_file expected, actual;
    if ((e.in_expected && !expected.open(tree_path(s.expected_dir, e.path), &error)) ||
        (e.in_actual && !actual.open(tree_path(s.actual_dir, e.path), &error))) {
        it.status = "error";
        it.error = error;
        return r;
    }
    header_size hs_expected, hs_actual;
    if (e.in_expected) hs_expected = read_header_size(expected.library);
    if (e.in_actual) hs_actual = read_header_size(actual.library);
    it.expected_size = size_of(hs_expected);
    it.actual_size = size_of(hs_actual);

    input_file a, b;
    a.shown = expected.path;
    a.path = expected.library;
    a.size = hs_expected;
    b.shown = actual.path;
    b.path = actual.library;
    b.size = hs_actual;

    if (!e.in_actual || !e.in_expected) {
        // Only one side: it reaches the report (and, with --update, the
        // baseline) only once the library has decoded it as an image.
        const bool missing = !e.in_actual;
        const opened_file &only = missing ? expected : actual;
        const input_file &in = missing ? a : b;
        // The thumbnail comes from the pixels decoded for that check.
        std::string thumb;
        if (check_max_pixels(in, s.max_pixels, &error) && !decodes_as_image(only.library, &error, &thumb)) {
            error = only.named(error);
            if (error.empty()) error = "cannot decode " + quoted_path(only.path);
        }
        if (!error.empty()) {
            it.status = "error";
            it.error = error;
            return r;
        }
        it.status = missing ? "missing" : "new";
        if (missing && s.gates.fail_on_missing) it.failures.push_back({"fail-on-missing", 1, 1});
        if (!missing && s.gates.fail_on_new) it.failures.push_back({"fail-on-new", 1, 1});
        if (missing) copy_into_report(s, expected, "expected", e.path, &it.expected_image, nullptr, &r);
        else copy_into_report(s, actual, "actual", e.path, &it.actual_image, &it.actual_image_sha256, &r);
        if (!thumb.empty()) place_png(s, thumb, "thumb", e.path, &it.thumb_image, &r);
        return r;
    }

    pair_measure m;
    similarity_need need;
    need.exact = s.exact_similarity;
    need.gate_limit = s.gates.min_similarity;
    // The masks (clipped to the canvas).
    std::vector<pixel_rect> masks;
    if (!s.masks.rules.empty()) masks = masks_for(s.masks, e.path);
    pair_judgement judged;
    if (!check_max_pixels(a, s.max_pixels, &error) || !check_max_pixels(b, s.max_pixels, &error) ||
        !judged.measure(expected.library, actual.library, s.rule, need, s.perceptual, masks, &m, &error)) {
        it.status = "error";
        it.error = actual.named(expected.named(error));
        return r;
    }
    it.masks = judged.masks();

    if (m.similarity_known) it.similarity = m.similarity;
    it.similarity_exact = m.similarity_exact;
    it.different_pixels = m.different_pixels;
    it.total_pixels = m.total_pixels;
    it.perceptual = m.perceptual;
    it.different_pixels_outside_masks = m.different_pixels_outside_masks;
    it.counted_pixels = m.counted_pixels;
    if (m.ignore_antialiasing) it.antialiased_pixels = m.antialiased_pixels;
    it.failures = check_gates(s.gates, m, sizes_differ(a, b));
    it.status = it.failures.empty() ? "passed" : "failed";
    if (!it.failures.empty()) {
        copy_into_report(s, expected, "expected", e.path, &it.expected_image, nullptr, &r);
        copy_into_report(s, actual, "actual", e.path, &it.actual_image, &it.actual_image_sha256, &r);
        // The overlay first: writing the difference image renders over the
        // first image's pixels.
        const std::string overlay = judged.overlay_png();
        const bool diff_written = write_diff(s, judged, expected, actual, e.path, &r);
        if (!overlay.empty()) place_png(s, overlay, "overlay", e.path, &it.overlay_image, &r);
        // The thumbnail: the difference image around its largest region.
        if (diff_written) {
            const change_map &c = judged.changes();
            std::optional<pixel_rect> largest;
            if (!c.regions.empty()) largest = c.regions.front().box;
            const std::string thumb = judged.thumbnail(largest);
            if (!thumb.empty()) place_png(s, thumb, "thumb", e.path, &it.thumb_image, &r);
        }
    }
    // Regions are recorded for a failed pair and for a differing pair with masks.
    if (!it.failures.empty() || (!it.masks.empty() && m.different_pixels + m.counted_pixels > 0))
        record_changes(judged.changes(), &it);
    return r;
}

}  // namespace

work_result compare_item(const batch_settings &s, const tree_entry &e) {
    auto start = std::chrono::steady_clock::now();
    work_result r = compare_item_untimed(s, e);
    r.item.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}
