/*
 * Decides whether a folder may take a batch report, clears the earlier report out of it and writes
 * the new one, keeping a JSON manifest of the paths that later runs may delete. claim() locks the
 * folder and loads the earlier report's paths into old_files_ and old_folders_; begin() merges
 * them with the planned paths into files_ and folders_, saves that as a "writing" manifest and
 * then deletes; finish() writes the records and the "complete" manifest. The calls must come in
 * that order, since begin() needs the lock and the old sets from claim(). Files are written
 * through write_report_file, which walks down by descriptors and renames a temporary file into
 * place.
 */
#include "report/folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "report/html.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/paths.h"
#include "report/temp_files.h"
#include "report/tree_walk.h"

#ifndef OVIMAR_VERSION_STRING
#error "OVIMAR_VERSION_STRING must be defined by the build"
#endif

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A namespace-scope const is local to its file by default; the extern declaration in folder.h is
// what lets other files link to this one.
const char kManifestName[] = "ovimar-manifest.json";

namespace {

const char kManifestFormat[] = "ovimar-report-manifest";
// read_manifest accepts exactly this number, so raising it makes claim() refuse every folder whose
// manifest carries the old one.
const int kManifestVersion = 1;
// Looked for in report.json when a folder has no manifest, to tell an ovimar report from another
// tool's file of the same name.
const char kReportFormat[] = "ovimar-batch-report";
// begin() also adds these names to the planned files, and claim() requires all three in a folder
// without a manifest.
const char *const kRecords[] = {"junit.xml", "report.json", "index.html"};  // the order they are removed in
const char kForeignHint[] = ": remove it or choose another --report folder";

// The result is false in every case, so a caller can set the message and leave in one statement. A
// null error drops the message.
bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

// A descriptor closed when it goes out of scope.
struct fd_holder {
    // -1 means that nothing is held, so the result of a failed open can be stored as it is and the
    // destructor skips it.
    int fd = -1;
    explicit fd_holder(int f = -1) : fd(f) {}
    ~fd_holder() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by the second close that number could belong
    // to another open file.
    fd_holder(const fd_holder &) = delete;
    fd_holder &operator=(const fd_holder &) = delete;
    void reset(int f) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};


// The components of a path relative to a report or shard folder, or false
// when it is empty, absolute or has an empty, "." or ".." component.
bool split_relative(const std::string &rel, std::vector<std::string> *parts) {
    parts->clear();
    if (rel.empty() || rel[0] == '/') return false;
    // "images/diff/a.png" gives three parts. "a//b" and "a/" fail on their empty component: for
    // "a/" the second search starts at 2, finds no slash and takes an empty rest. After false,
    // parts may hold the components before the bad one.
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        parts->push_back(part);
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Joins the first n parts again, so {"images", "diff", "a.png"} with n = 2 gives "images/diff". n
// must not exceed parts.size().
std::string prefix_of(const std::vector<std::string> &parts, size_t n) {
    std::string p;
    for (size_t i = 0; i < n; i++) p += (i ? "/" : "") + parts[i];
    return p;
}

// unknown means that lstat failed for a reason other than absence. Keeping it apart from missing
// makes begin() refuse such a path instead of planning to create it.
enum class kind { missing, file, folder, link, other, unknown };

// Uses lstat, so a link in the last component is reported as a link. Links in earlier components
// are still followed, which is why write_manifest calls plain_chain first.
kind kind_of(const std::string &path, int *err = nullptr) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (err) *err = errno;
        return errno == ENOENT || errno == ENOTDIR ? kind::missing : kind::unknown;
    }
    if (S_ISLNK(st.st_mode)) return kind::link;
    if (S_ISDIR(st.st_mode)) return kind::folder;
    if (S_ISREG(st.st_mode)) return kind::file;
    return kind::other;
}

// Why a folder on the way to a file cannot be used.
std::string not_a_folder(const std::string &path) {
    // Runs after an open has failed or begin() has refused the path, and looks again just to
    // choose the wording.
    kind k = kind_of(path);
    if (k == kind::link) return quoted_path(path) + " is a symbolic link, and nothing is written or read through one";
    return quoted_path(path) + " is not a folder";
}

// Opens the folder dir/parts[0]/.../parts[n-1] without following a link
// below dir; creates missing ones when create is set.
int open_folder_chain(const std::string &dir, const std::vector<std::string> &parts, size_t n, bool create,
                      std::string *error) {
    // The starting folder is opened without O_NOFOLLOW, so dir itself may be reached through a
    // link. The ban on links begins with the first component below it.
    fd_holder d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) {
        fail(error, "cannot open the folder " + quoted_path(dir) + ": " + std::strerror(errno));
        return -1;
    }
    for (size_t i = 0; i < n; i++) {
        const char *name = parts[i].c_str();
        // Each step opens one name relative to the descriptor already held, so renaming or
        // swapping a folder higher up cannot divert the walk once it has passed.
        int next = ::openat(d.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may create the folder between the two
            // calls. The openat that follows decides whether what is there now is a real folder.
            if (::mkdirat(d.fd, name, 0777) != 0 && errno != EEXIST) {
                fail(error, "cannot create the folder " + quoted_path(join_path(dir, prefix_of(parts, i + 1))) + ": " +
                                std::strerror(errno));
                return -1;
            }
            next = ::openat(d.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            std::string path = join_path(dir, prefix_of(parts, i + 1));
            // With O_DIRECTORY and O_NOFOLLOW a link can fail with either of these codes, as can a
            // plain file with ENOTDIR, so not_a_folder tells them apart.
            if (errno == ELOOP || errno == ENOTDIR) fail(error, not_a_folder(path));
            else fail(error, "cannot open the folder " + quoted_path(path) + ": " + std::strerror(errno));
            return -1;
        }
        d.reset(next);
    }
    // Clearing d.fd keeps the holder from closing the descriptor that is being returned; the
    // caller now owns it. With n = 0 this is dir itself.
    int fd = d.fd;
    d.fd = -1;
    return fd;
}

// Writes dir/name under its temporary name and renames it into place.
bool write_file_atomically(const std::string &dir, const std::string &name, const std::string &content,
                           std::string *error) {
    // Leaves sync at its default of true, so the content is flushed to disk before the rename.
    return write_report_file(
        dir, name,
        [&](int fd, std::string *detail) {
            if (write_all(fd, content.data(), content.size())) return true;
            *detail = std::strerror(errno);
            return false;
        },
        error);
}

// ---- the manifest -----------------------------------------------------------

struct manifest {
    // host and pid carry meaning only while complete is false. The sets hold raw relative paths in
    // sorted order, which remove_empty_folders depends on.
    bool complete = false;
    std::string host;
    long pid = 0;
    std::set<std::string> files, folders;
};

std::string manifest_text(const manifest &m) {
    json j;
    j["format"] = kManifestFormat;
    j["version"] = kManifestVersion;
    j["tool"] = "ovimar";
    j["ovimar_version"] = OVIMAR_VERSION_STRING;
    j["state"] = m.complete ? "complete" : "writing";
    if (!m.complete) {  // who is writing: a finished report does not depend on the run that wrote it
        j["host"] = m.host;
        j["pid"] = m.pid;
    }
    json files = json::array(), folders = json::array();
    // Paths are raw bytes and may not be valid UTF-8, on which dump() throws, so they are stored
    // escaped and read_manifest turns them back with unescape_path.
    for (const auto &f : m.files) files.push_back(escape_all(f));
    for (const auto &f : m.folders) folders.push_back(escape_all(f));
    j["files"] = std::move(files);
    j["folders"] = std::move(folders);
    return j.dump(2) + "\n";
}

// Fills *m as it goes, so after false it may be half filled and must be dropped. Missing keys and
// wrong types make the JSON library throw, and the catch turns that into the same kind of refusal.
bool read_manifest(const std::string &path, manifest *m, std::string *error) {
    std::string bad = quoted_path(path) + " is not a report manifest that this ovimar reads";
    if (kind_of(path) != kind::file) return fail(error, bad + " (not a plain file)");
    std::string text;
    if (!read_record_file(path, &text, error)) return false;
    try {
        json j = json::parse(text);
        if (!j.is_object() || j.value("format", "") != kManifestFormat || j.value("tool", "") != "ovimar")
            return fail(error, bad);
        if (j.at("version") != kManifestVersion)
            return fail(error, bad + " (manifest version " + j.at("version").dump() + ")");
        std::string state = j.at("state").get<std::string>();
        if (state != "complete" && state != "writing") return fail(error, bad + " (state \"" + state + "\")");
        m->complete = state == "complete";
        if (!m->complete) {
            m->host = j.at("host").get<std::string>();
            m->pid = j.at("pid").get<long>();
        }
        // begin() deletes what these lists name, so one entry such as "../x" or "/x" rejects the
        // whole manifest instead of being skipped.
        for (const char *key : {"files", "folders"}) {
            for (const json &v : j.at(key)) {
                std::string raw;
                std::vector<std::string> parts;
                if (!v.is_string() || !unescape_path(v.get<std::string>(), &raw) || !split_relative(raw, &parts))
                    return fail(error, bad + " (a path in \"" + key + "\" is not relative to the folder)");
                (std::string(key) == "files" ? m->files : m->folders).insert(raw);
            }
        }
    } catch (const std::exception &e) {
        return fail(error, bad + " (" + e.what() + ")");
    }
    return true;
}

// ---- the layout from before manifests -------------------------------------------

bool is_old_report_json(const std::string &path) {
    std::string text, error;
    // A file that is missing, unreadable or not JSON counts as not an old report, and the reason
    // is dropped; claim() then names report.json in its own message.
    if (kind_of(path) != kind::file || !read_record_file(path, &text, &error)) return false;
    try {
        json j = json::parse(text);
        return j.is_object() && j.value("format", "") == kReportFormat;
    } catch (const std::exception &) {
        return false;
    }
}

// Collects the files and folders under dir/rel (a folder) into files and
// folders; the first thing that is neither a plain file nor a folder goes
// into *foreign.
void collect_tree(const std::string &dir, const std::string &rel, std::set<std::string> *files,
                  std::set<std::string> *folders, std::string *foreign) {
    folders->insert(rel);
    std::error_code ec;
    std::vector<std::string> names;
    // The error_code forms keep the iterator from throwing. A folder that cannot be listed is
    // reported as foreign below, so it is refused instead of being taken over in part.
    for (fs::directory_iterator it(join_path(dir, rel), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec && foreign->empty()) *foreign = rel;
    // Sorting makes the foreign path that is reported the same on each run, whatever order the
    // system lists names in.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        std::string child = rel + "/" + name;
        // kind_of does not follow a link here, so a link to a folder is foreign and the recursion
        // does not leave the tree through it.
        kind k = kind_of(join_path(dir, child));
        if (k == kind::folder) collect_tree(dir, child, files, folders, foreign);
        else if (k == kind::file) files->insert(child);
        else if (foreign->empty()) *foreign = child;
    }
}

// .NAME.PID.tmp, the temporary name of a record before temporary names
// said the host, of a process that has ended.
bool old_temp_file(const std::string &n) {
    for (const char *record : kRecords) {
        std::string prefix = std::string(".") + record + ".";
        // For ".report.json.1234.tmp" the prefix ".report.json." has 13 characters and the name
        // 21, so the middle 21 - 13 - 4 = 4 characters, "1234", are the process id. The size test
        // also rules out an empty id.
        if (n.size() <= prefix.size() + 4 || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - 4, 4, ".tmp") != 0)
            continue;
        std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
        // At most nine digits, 999999999, fit a 32-bit pid_t, so neither stol nor the cast can
        // overflow.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // While that process lives the result is false, and claim() then treats the file as
        // foreign and refuses the folder.
        return process_has_ended(static_cast<pid_t>(std::stol(digits)));
    }
    return false;
}

// A folder that cannot be opened gives the same empty list as an empty one, so a caller that must
// tell them apart has to check access itself.
std::vector<std::string> folder_names(const std::string &dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return names;
    while (dirent *e = ::readdir(d.get())) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether every folder on the way from dir to dir/rel is a folder and not
// a link, so that dir/rel lies in dir.
bool plain_chain(const std::string &dir, const std::string &rel) {
    std::vector<std::string> parts;
    if (!split_relative(rel, &parts)) return false;
    // Stops before the last component, whose kind the caller checks itself. A path of one
    // component has nothing on the way and passes.
    for (size_t i = 1; i < parts.size(); i++)
        if (kind_of(join_path(dir, prefix_of(parts, i))) != kind::folder) return false;
    return true;
}

// Whether pid is a running ovimar on this host. A process of another name
// under that id is not the run that wrote the manifest: the id was reused
// (a restarted machine or container) and that run has ended.
bool ovimar_running(long pid) {
    if (pid <= 0 || process_has_ended(static_cast<pid_t>(pid))) return false;
    // On Linux this file holds the process's name. Where it cannot be read, the process counts as
    // running and claim() refuses the folder, which is the cautious answer.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return true;  // cannot tell: assume it is
    return name.rfind("ovimar", 0) == 0;
}

// Removes the folders in the set that are empty, deepest first, each
// reached by the walk from root_fd and removed relative to its parent's
// descriptor: a folder on the way swapped for a link cannot send the
// removal out of the report folder.
void remove_empty_folders(int root_fd, const std::string &dir, const std::set<std::string> &folders) {
    // A folder's path is a prefix of the paths below it and sorts before them, so the reverse
    // order reaches "images/diff" before "images", and the parent can be empty by its turn.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        folder_chain chain;
        if (!chain.open(dir, *it, false, nullptr, root_fd)) continue;
        // Fails, as it should, on a folder that is not empty, and on a link.
        ::unlinkat(chain.parent(), chain.leaf().c_str(), AT_REMOVEDIR);
    }
}

// Removes the records of a report (junit.xml first) from the folder fd.
bool remove_records_at(int fd, const std::string &dir, std::string *error) {
    // Stops at the first record that cannot be removed, so report.json is still there when
    // junit.xml could not go. A record already gone is no failure.
    for (const char *name : kRecords)
        if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT && errno != ENOTDIR)
            return fail(error, "cannot remove the previous report " + quoted_path(join_path(dir, name)) + ": " +
                                   std::strerror(errno));
    return true;
}

}  // namespace

bool write_all(int fd, const char *p, size_t left) {
    while (left > 0) {
        // write may take fewer bytes than asked: with 100 left and 60 taken, p moves on by 60 and
        // the loop writes the other 40.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Going round again on 0 could loop for ever, and write sets no errno for it, while
        // callers build their message from errno.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// ---- report_folder --------------------------------------------------------------

report_folder::~report_folder() {
    // A folder made only to be locked, by a run that held the lock and
    // ended before writing. (One that did not get the lock leaves the
    // folder to the run that has it.) Removed deepest first, each relative
    // to its parent's descriptor on the walk from the folder that existed,
    // and only while empty.
    if (begun_ || lock_.fd() < 0 || created_count_ == 0) return;
    folder_chain chain;
    if (!chain.open(created_under_, created_rel_, false, nullptr)) return;
    // The number of leading components this run did not make. For "a/b/c" with created_count_ 2 it
    // is 1: "c" is removed first, the loop removes "b" at i = 2 and stops before "a".
    const size_t kept = chain.names.size() - created_count_;
    if (::unlinkat(chain.parent(), chain.leaf().c_str(), AT_REMOVEDIR) != 0) return;
    // Stops at the first folder that cannot be removed, as those above it are then not empty
    // either.
    for (size_t i = chain.names.size() - 1; i > kept; i--)
        if (::unlinkat(chain.fds[i - 1], chain.names[i - 1].c_str(), AT_REMOVEDIR) != 0) break;
}

bool report_folder::claim(std::string *error) {
    struct stat st;
    if (::stat(dir_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(error, "cannot use the report folder " + quoted_path(dir_) + ": " + std::strerror(errno));
        // Made now, so that it can be locked before anything is read.
        std::vector<std::string> missing;
        // Without trimming, "out/" would have "out" as its parent, and the walk below would list
        // the same folder twice.
        std::string d = dir_;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        fs::path p = d;
        // Walks up to the nearest thing that exists. For "a/b/c" where only "a" exists, missing
        // becomes "a/b", "a/b/c", created_under_ "a" and created_rel_ "b/c". A relative path with
        // no existing part ends empty, which stands for the current folder.
        for (; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
            if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
            missing.insert(missing.begin(), p.string());
        }
        created_under_ = p.empty() ? "." : p.string();
        for (const std::string &m : missing) {
            created_rel_ += (created_rel_.empty() ? "" : "/") + fs::path(m).filename().string();
            // (Only the folders made last, one after another, are taken
            // back: above one that another process made meanwhile, none.)
            if (::mkdir(m.c_str(), 0777) == 0) created_count_++;
            else if (errno == EEXIST) created_count_ = 0;
            else
                return fail(error, "cannot create the report folder " + quoted_path(dir_) + ": " + std::strerror(errno));
        }
        // Can still fail after the loop: when dir_ is a link to nothing, lstat finds the link, the
        // walk stops there and no folder is made.
        if (::stat(dir_.c_str(), &st) != 0)
            return fail(error, "cannot use the report folder " + quoted_path(dir_) + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail(error, "the report folder " + quoted_path(dir_) + " is not a folder");
    // The lock comes before the listing, so another run that honours it cannot change the folder
    // between the reading here and the deleting in begin().
    if (!lock_.take(dir_, "writing the report folder", "wait for it or choose another --report folder", error))
        return false;
    exists_ = true;
    std::vector<std::string> names = folder_names(dir_);
    // folder_names returns an empty list for a folder it cannot read, which would pass as an empty
    // folder further down; this turns it into an error.
    if (::access(dir_.c_str(), R_OK | X_OK) != 0)
        return fail(error, "cannot read the report folder " + quoted_path(dir_) + ": " + std::strerror(errno));
    // A temporary file of an ovimar run is ovimar's, whoever's it is.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) { return parse_temp_file_name(n, nullptr); }),
                names.end());

    if (std::find(names.begin(), names.end(), kManifestName) != names.end()) {
        manifest m;
        if (!read_manifest(join_path(dir_, kManifestName), &m, error)) {
            *error += kForeignHint;
            return false;
        }
        // A process id says something only on its own host, so the check is skipped for another
        // host's name. A "writing" manifest whose run has ended is accepted, and its paths become
        // the old ones that begin() clears.
        if (!m.complete && m.host == temp_host_name() && m.pid != ::getpid() && ovimar_running(m.pid))
            return fail(error, "another ovimar (process " + std::to_string(m.pid) + ") is writing the report folder " +
                                   quoted_path(dir_) + ": wait for it or choose another --report folder");
        old_files_ = std::move(m.files);
        old_folders_ = std::move(m.folders);
        return true;
    }
    // Temporary files were dropped from names above, so a folder holding nothing else counts as
    // empty and leaves the old sets empty.
    if (names.empty()) return true;

    // The layout from before manifests: the three records, and images/
    // with nothing but the expected, actual and diff folders.
    std::string foreign;
    std::set<std::string> files, folders;
    // Sorts each entry into known files, known folders or foreign. Only the first foreign path is
    // kept, for the message.
    for (const std::string &n : names) {
        bool record = n == "report.json" || n == "junit.xml" || n == "index.html";
        kind k = kind_of(join_path(dir_, n));
        if ((record || old_temp_file(n)) && k == kind::file) {
            files.insert(n);
        } else if (n == "images" && k == kind::folder) {
            folders.insert(n);
            for (const std::string &side : folder_names(join_path(dir_, n))) {
                std::string rel = n + "/" + side;
                bool ours = (side == "expected" || side == "actual" || side == "diff") &&
                            kind_of(join_path(dir_, rel)) == kind::folder;
                if (ours) collect_tree(dir_, rel, &files, &folders, &foreign);
                else if (foreign.empty()) foreign = rel;
            }
        } else if (foreign.empty()) {
            foreign = n;
        }
    }
    if (foreign.empty()) {
        // A missing record means the folder is not a full old report, and the message then names
        // something that is there: with junit.xml and report.json but no index.html it names
        // junit.xml.
        for (const char *n : kRecords)
            if (!files.count(n) && foreign.empty()) foreign = files.empty() ? names.front() : *files.begin();
        if (foreign.empty() && !is_old_report_json(join_path(dir_, "report.json"))) foreign = "report.json";
    }
    if (!foreign.empty())
        return fail(error, "the report folder " + quoted_path(dir_) + " holds " + quoted_path(join_path(dir_, foreign)) +
                               ", which is not part of an ovimar report" + kForeignHint);
    std::fprintf(stderr, "ovimar: taking over the report folder %s, written by an earlier ovimar without a manifest\n",
                 quoted_path(dir_).c_str());
    // From here on these paths count as the earlier report's, so begin() may delete them.
    old_files_ = std::move(files);
    old_folders_ = std::move(folders);
    return true;
}

bool report_folder::begin(const std::vector<std::string> &planned_in, std::string *error) {
    std::vector<std::string> planned = planned_in;
    for (const char *n : kRecords) planned.push_back(n);
    // What is on the way to each planned file, with each folder looked at once.
    std::map<std::string, kind> seen;
    std::set<std::string> new_folders;
    std::vector<std::string> parts;
    for (const std::string &rel : planned) {
        // The manifest's own name is refused because write_manifest puts its file there and would
        // replace a planned file of that name.
        if (!split_relative(rel, &parts) || rel == kManifestName)
            return fail(error, "the report path " + quoted_path(rel) + " does not lie in the report folder");
        // Once one component is missing, everything below it is too, so the rest is not looked up.
        // With only "images" present, "images/diff/a.png" adds "images/diff" to new_folders and
        // passes.
        bool missing = !exists_;
        for (size_t i = 1; i <= parts.size(); i++) {
            std::string prefix = prefix_of(parts, i), path = join_path(dir_, prefix);
            bool last = i == parts.size();
            kind k = kind::missing;
            if (!missing) {
                auto at = seen.find(prefix);
                if (at == seen.end()) at = seen.emplace(prefix, kind_of(path)).first;
                k = at->second;
            }
            if (k == kind::missing) {
                missing = true;
                if (!last) new_folders.insert(prefix);
                continue;
            }
            if (!last && k != kind::folder)
                return fail(error, "cannot write the report: " + not_a_folder(path) + kForeignHint);
            // A planned file may replace an existing one only when that is a plain file the
            // earlier report listed. Folders, links and unlisted files stop the run before
            // anything has changed.
            if (last && !(k == kind::file && old_files_.count(prefix)))
                return fail(error, "the report folder " + quoted_path(dir_) + " holds " + quoted_path(path) +
                                       ", which is not part of an ovimar report and would be replaced" + kForeignHint);
        }
    }
    // The union lets a later run clear up after this one wherever it is stopped, whether old files
    // are still there or new ones have begun to appear.
    files_ = old_files_;
    files_.insert(planned.begin(), planned.end());
    folders_ = old_folders_;
    folders_.insert(new_folders.begin(), new_folders.end());

    if (lock_.fd() < 0) return fail(error, "the report folder " + quoted_path(dir_) + " was not claimed");
    // The manifest names everything before anything else changes.
    begun_ = true;
    if (!write_manifest(false, error)) return false;

    // Every removal walks from the locked folder's descriptor and removes
    // relative to the parent's: whatever is swapped on the way meanwhile,
    // nothing outside the report folder can be removed.
    const int root = lock_.fd();
    if (!remove_stale_temp_files_at(root, dir_, error)) return false;
    for (const std::string &f : old_folders_) {
        int fd = open_tree_folder(root, dir_, f);
        // An old folder that is gone or cannot be opened has nothing to clear here and does not
        // stop the run.
        if (fd < 0) continue;
        bool ok = remove_stale_temp_files_at(fd, join_path(dir_, f), error);
        ::close(fd);
        if (!ok) return false;
    }
    // The records go before the images, so a stop in between leaves no record pointing at images
    // already deleted.
    if (!remove_records_at(root, dir_, error)) return false;
    for (const std::string &f : old_files_) {
        folder_chain chain;
        if (!chain.open(dir_, f, false, nullptr, root)) continue;  // gone, or a link on the way
        struct stat st;
        // Looks at the entry without following it: a link or folder that has since taken the
        // file's name is left in place.
        if (::fstatat(chain.parent(), chain.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;  // gone, or not what the report wrote
        if (::unlinkat(chain.parent(), chain.leaf().c_str(), 0) != 0 && errno != ENOENT)
            return fail(error, "cannot remove the previous report's " + quoted_path(join_path(dir_, f)) + ": " +
                                   std::strerror(errno));
    }
    // A folder this run needs again may go too; write_report_file creates the ones on its way.
    remove_empty_folders(root, dir_, old_folders_);
    return true;
}

bool report_folder::finish(const batch_report &report, std::string *error) {
    // Adds the images the report names, so that the final manifest covers them along with the
    // planned files.
    for (const batch_item &item : report.items)
        for (const auto *image : item_images(item))
            if (*image) files_.insert(**image);
    if (!write_report(dir_, report, error)) return false;
    // folders_ also holds folders that were planned but got no file, so these disappear before the
    // manifest lists what is left.
    remove_empty_folders(lock_.fd(), dir_, folders_);
    // Comes last, so a failure in writing the records leaves the "writing" manifest, which still
    // names all the planned paths.
    return write_manifest(true, error);
}

// With complete false it lists all paths that may exist, present or not; with complete true it
// keeps only those found on disk as the right kind. host and pid are filled in either way, but
// manifest_text writes them only for "writing".
bool report_folder::write_manifest(bool complete, std::string *error) {
    manifest m;
    m.complete = complete;
    m.host = temp_host_name();
    m.pid = ::getpid();
    if (complete) {
        // What the folder holds of the report now.
        for (const auto &f : files_)
            if (plain_chain(dir_, f) && kind_of(join_path(dir_, f)) == kind::file) m.files.insert(f);
        for (const auto &f : folders_)
            if (plain_chain(dir_, f) && kind_of(join_path(dir_, f)) == kind::folder) m.folders.insert(f);
    } else {
        m.files = files_;
        m.folders = folders_;
    }
    std::string text;
    try {
        text = manifest_text(m);
    } catch (const std::exception &e) {
        return fail(error, std::string("cannot format the report manifest: ") + e.what());
    }
    return write_file_atomically(dir_, kManifestName, text, error);
}

// ---- files ------------------------------------------------------------------------

bool write_report_file(const std::string &dir, const std::string &rel,
                       const std::function<bool(int fd, std::string *error)> &fill, std::string *error, bool sync) {
    std::string final_path = join_path(dir, rel);
    std::vector<std::string> parts;
    if (!split_relative(rel, &parts))
        return fail(error, "the report path " + quoted_path(rel) + " does not lie in the report folder");
    // Holding the parent's descriptor keeps the temporary file, the rename and the clean-up in one
    // folder, even if its path changes meanwhile.
    fd_holder d(open_folder_chain(dir, parts, parts.size() - 1, true, error));
    if (d.fd < 0) return false;
    const std::string &name = parts.back();
    std::string tmp = temp_file_name(name);
    // O_EXCL makes the open fail when the name is taken, so an existing file or link is not
    // written into.
    int fd = ::openat(d.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {  // this process's own, from an earlier attempt: it is not live
        ::unlinkat(d.fd, tmp.c_str(), 0);
        fd = ::openat(d.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    if (fd < 0) return fail(error, "cannot write " + quoted_path(final_path) + ": " + std::strerror(errno));
    std::string detail;
    bool ok = fill(fd, &detail);
    // Flushing must come before the rename; otherwise a crash could leave the final name on a file
    // whose content never reached the disk.
    if (ok && sync && ::fsync(fd) != 0) {
        ok = false;
        detail = std::strerror(errno);
    }
    // Some file systems report a failed write only at close. The close runs even after an earlier
    // failure, and testing ok second keeps that first message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        detail = std::strerror(errno);
    }
    // The rename replaces an existing file in one step, so a reader sees the old content or the
    // new, and a link at that name is replaced instead of followed.
    if (ok && ::renameat(d.fd, tmp.c_str(), d.fd, name.c_str()) != 0) {
        ok = false;
        detail = std::strerror(errno);
    }
    if (!ok) {
        ::unlinkat(d.fd, tmp.c_str(), 0);
        return fail(error, "cannot write " + quoted_path(final_path) + ": " + detail);
    }
    return true;
}

bool copy_file_into(int fd, const std::string &path, std::string *error) {
    fd_holder in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return fail(error, "cannot read " + quoted_path(path) + ": " + std::strerror(errno));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, "cannot read " + quoted_path(path) + ": " + std::strerror(errno));
        if (n == 0) return true;
        // Gives just the system's text, as write_report_file puts the destination's name before it
        // and removes the partial file.
        if (!write_all(fd, buf, static_cast<size_t>(n))) return fail(error, std::strerror(errno));
    }
}

int open_inside(const std::string &dir, const std::string &rel, std::string *error) {
    std::vector<std::string> parts;
    if (!split_relative(rel, &parts)) {
        fail(error, "the image path " + quoted_path(rel) + " in " + quoted_path(dir) + " leaves the report folder");
        return -1;
    }
    fd_holder d(open_folder_chain(dir, parts, parts.size() - 1, false, error));
    if (d.fd < 0) return -1;
    std::string path = join_path(dir, rel);
    // Opening a FIFO for reading would wait for a writer without O_NONBLOCK. The flag lets the
    // open return so that fstat can refuse it, and it is cleared again for a regular file.
    int fd = ::openat(d.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            fail(error, quoted_path(path) + " is a symbolic link, and nothing is written or read through one");
        else fail(error, "cannot read " + quoted_path(path) + ": " + std::strerror(errno));
        return -1;
    }
    // Checks the open descriptor, not the path, so the file tested is the one returned.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, quoted_path(path) + " is not a plain file");
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool path_lies_within(const std::string &inner, const std::string &outer, bool *within, std::string *error) {
    *within = false;
    std::error_code e1, e2;
    fs::path a = fs::weakly_canonical(fs::absolute(inner, e1), e1);
    if (e1) return fail(error, "cannot resolve " + quoted_path(inner) + ": " + e1.message());
    fs::path b = fs::weakly_canonical(fs::absolute(outer, e2), e2);
    if (e2) return fail(error, "cannot resolve " + quoted_path(outer) + ": " + e2.message());
    // Compares whole components, so "/out2" is not inside "/out" although the text begins the
    // same. Inner "/a/b/c" with outer "/a/b" uses up outer and is within.
    auto ai = a.begin(), bi = b.begin();
    for (; bi != b.end(); ++ai, ++bi) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
        // The true returned here means that the question was answered, with *within still false;
        // false is kept for paths that cannot be resolved.
        if (ai == a.end() || *ai != *bi) return true;
    }
    *within = true;
    return true;
}

bool remove_previous_report(const std::string &dir, std::string *error) {
    fd_holder d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd < 0) {
        // Without a folder there is no previous report, so this counts as done.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        return fail(error, "cannot open the folder " + quoted_path(dir) + ": " + std::strerror(errno));
    }
    return remove_records_at(d.fd, dir, error);
}

bool write_report(const std::string &dir, const batch_report &report, std::string *error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(error, "cannot create the report folder " + quoted_path(dir) + ": " + ec.message());
    // The old records go before the new texts are formatted, so a failure after this leaves no
    // earlier report that could pass for this run's.
    if (!remove_previous_report(dir, error)) return false;
    std::string json_text, page_json, junit, html;
    try {
        // Also fills page_json, which report_html_text needs below, so this call must come first.
        json_text = report_json_text(report, &page_json);
        junit = report_junit_text(report);
    } catch (const std::exception &e) {
        return fail(error, std::string("cannot format the report: ") + e.what());
    }
    if (!report_html_text(page_json, &html, error)) return false;
    // The chain stops at the first failure, so report.json appears only once the other two are in
    // place.
    return write_file_atomically(dir, "junit.xml", junit, error) &&
           write_file_atomically(dir, "index.html", html, error) &&
           write_file_atomically(dir, "report.json", json_text, error);
}
