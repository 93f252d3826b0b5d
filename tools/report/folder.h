// The report folder of `ovimar batch` and `ovimar merge-reports`.
//
// A report folder is ovimar's only as far as its manifest says. Every run
// writes ovimar-manifest.json beside report.json: the tool, its version and
// every file and folder the report made, as paths relative to the folder.
// A later run removes or replaces only what that manifest lists (folders
// only once they are empty); anything else in the folder is kept as it is.
// A folder that holds other files and no manifest is refused, unless it
// holds exactly what an ovimar run wrote before manifests existed (the
// three records and images/expected, actual and diff), which is taken over.
//
// A run goes: claim() (the folder locked; nothing is written), begin()
// with every file the run may write, the images (write_report_file), then
// finish(). begin() writes
// the manifest, marked "writing", before anything else changes, so a run
// killed at any moment leaves a manifest that names everything it may have
// left; and it removes the earlier report junit.xml first, then
// report.json, so that no earlier junit.xml stands without its report. A
// folder without report.json is incomplete, whatever else it holds.
#ifndef OVIMAR_TOOLS_REPORT_FOLDER_H
#define OVIMAR_TOOLS_REPORT_FOLDER_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "report/folder_lock.h"
#include "report/model.h"

// The manifest's file name in a report folder.
extern const char kManifestName[];

class report_folder {
public:
    explicit report_folder(std::string dir) : dir_(std::move(dir)) {}
    report_folder(const report_folder &) = delete;
    report_folder &operator=(const report_folder &) = delete;
    ~report_folder();

    // Whether this run may write into the folder: it is missing, empty,
    // holds an earlier ovimar report (by its manifest or the layout from
    // before manifests) and no other ovimar process is writing it. First
    // the folder is locked for the rest of the run (folder_lock.h; a
    // missing folder is created for it, and removed again, when still
    // empty, if the run ends before begin()), then it is read. false with a
    // message in *error otherwise; a foreign file is named with "remove it
    // or choose another --report folder".
    bool claim(std::string *error);

    // Before the run writes anything: refuses (false, message) a file of
    // planned (relative paths, '/' separators, raw bytes) that is not the
    // earlier report's, and a link or file where a folder must go. Then
    // writes the manifest of everything the earlier report and this run
    // hold or may hold, removes the stale temporary files of earlier runs
    // and the earlier report (junit.xml, report.json, index.html, the rest,
    // then its emptied folders). Creates the folder when it is missing.
    // Every file the run writes must be in planned; report.json, junit.xml
    // and index.html always are.
    bool begin(const std::vector<std::string> &planned, std::string *error);

    // Writes junit.xml, index.html and report.json (last), removes the empty folders the report made and
    // rewrites the manifest with what the folder now holds of the report.
    bool finish(const batch_report &report, std::string *error);

    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    bool exists_ = false;
    folder_lock lock_;                 // held from claim() to the end of the run
    // The folders claim() made: the last created_count_ components of
    // created_rel_, below the folder created_under_ that existed.
    std::string created_under_, created_rel_;
    size_t created_count_ = 0;
    bool begun_ = false;
    std::set<std::string> old_files_, old_folders_;  // the earlier report's
    std::set<std::string> files_, folders_;          // this run's manifest
    bool write_manifest(bool complete, std::string *error);
};

// Writes DIR/rel through a temporary name in its folder (see temp_files.h)
// and renames it into place. The folders on the way are created (mkdir) or
// must be real folders: nothing is written through a symbolic link. fill
// gets the open file and writes the content (false with a message on
// failure); every write and the close are checked (a full disk or a file
// size limit is an error), and with sync the file is flushed to disk
// (fsync) before the rename. The records and the manifest are; images are
// not, as an fsync per image would cost a failing batch more than its
// comparisons. On failure the temporary file is removed and *error names
// DIR/rel.
bool write_report_file(const std::string &dir, const std::string &rel,
                       const std::function<bool(int fd, std::string *error)> &fill, std::string *error,
                       bool sync = true);

// Writes all of [p, p + left) to fd, going on after EINTR. false with errno
// set on failure (EIO when the system writes nothing).
bool write_all(int fd, const char *p, size_t left);

// fill for write_report_file: copies the file at path.
bool copy_file_into(int fd, const std::string &path, std::string *error);

// Opens DIR/rel for reading as a regular file inside DIR: no component of
// rel may be a symbolic link or "..", and rel may not be absolute. Returns
// the descriptor, or -1 with a message naming the offending path.
int open_inside(const std::string &dir, const std::string &rel, std::string *error);

// Sets *within to whether inner is outer or lies inside it, comparing real
// paths: links resolved, and a path that does not exist resolved through
// its nearest existing parent. false with a message in *error when a path
// cannot be resolved.
bool path_lies_within(const std::string &inner, const std::string &outer, bool *within, std::string *error);

// Writes report.json, junit.xml and index.html into dir (created if needed)
// under temporary names renamed into place, report.json last, after
// removing the previous three. Returns false with a message in *error when
// anything could not be written. report_folder::finish uses it; on its own
// it leaves every other file of dir alone.
bool write_report(const std::string &dir, const batch_report &report, std::string *error);

// Removes the previous run's junit.xml, report.json and index.html from dir,
// junit.xml first, so that an interrupted run leaves no earlier junit.xml
// without its report. false with a message when one of them exists and
// cannot be removed.
bool remove_previous_report(const std::string &dir, std::string *error);

#endif
