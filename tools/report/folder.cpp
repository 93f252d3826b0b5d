#include "report/folder.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "report/html.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

bool write_all(int fd, const std::string &content) {
    const char *p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes dir/name under a temporary name in dir, then renames it into place.
bool write_file_atomically(const std::string &dir, const std::string &name, const std::string &content,
                           std::string *error) {
    std::string final_path = join_path(dir, name);
    std::string tmp = join_path(dir, "." + name + "." + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {  // left by an earlier process with the same id
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return fail(error, "cannot write " + quoted_path(tmp) + ": " + std::strerror(errno));
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(tmp.c_str(), final_path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(error, "cannot write " + quoted_path(final_path) + ": " + std::strerror(saved));
    }
    return true;
}

}  // namespace

bool remove_previous_report(const std::string &dir, std::string *error) {
    for (const char *name : {"report.json", "junit.xml", "index.html"}) {
        std::string path = join_path(dir, name);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return fail(error, "cannot remove the previous report " + quoted_path(path) + ": " + std::strerror(errno));
    }
    return true;
}

bool write_report(const std::string &dir, const batch_report &report, std::string *error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(error, "cannot create the report folder " + quoted_path(dir) + ": " + ec.message());
    if (!remove_previous_report(dir, error)) return false;
    std::string json_text, junit, html;
    try {
        json_text = report_json_text(report);
        junit = report_junit_text(report);
    } catch (const std::exception &e) {
        return fail(error, std::string("cannot format the report: ") + e.what());
    }
    if (!report_html_text(json_text, &html, error)) return false;
    return write_file_atomically(dir, "junit.xml", junit, error) &&
           write_file_atomically(dir, "index.html", html, error) &&
           write_file_atomically(dir, "report.json", json_text, error);
}

bool earlier_report_images(const std::string &dir) {
    std::error_code ec;
    fs::path images = fs::path(dir) / "images";
    if (!fs::is_directory(fs::symlink_status(images, ec))) return false;
    for (const char *name : {"report.json", "junit.xml", "index.html"})
        if (fs::exists(fs::path(dir) / name, ec)) return true;
    bool ours = true;
    for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        ours = ours && (name == "expected" || name == "actual" || name == "diff");
    }
    return ours && !ec;
}
