/*
 * Changes the files of a baseline tree: writes a report's image copies over them, removes the
 * baselines of missing items and clears leftover temporary files. update_baseline walks the
 * report's items and hands the new or failed ones to write_baseline_from_report, which checks a
 * copy against its recorded SHA-256 before and during the write. The outcome goes into the item in
 * memory, so only a report written afterwards can show it. One item's failure does not stop the
 * others.
 */
#include "batch/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/files.h"
#include "batch/tree.h"
#include "pair/output.h"
#include "report/folder.h"
#include "report/paths.h"
#include "report/temp_files.h"

namespace {

std::string shown(const std::string &raw) { return escape_path(raw, nullptr); }

// "a/b.png" gives "b.png"; a name without a slash comes back whole.
std::string base_name(const std::string &rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The one place where a failed change is recorded, so the printed message and the item's reason
// stay the same text. The item's former status is overwritten.
void fail_item(batch_item *item, const std::string &message) {
    print_error(message);
    item->status = "error";
    item->error = message;
    item->accepted = false;
}

}  // namespace

// Opens the copy once and streams it twice through the same descriptor: a dry pass that only
// hashes, then a pass that also writes. The second runs only if the first succeeds. The descriptor
// is closed on each way out after the open.
bool write_baseline_from_report(const std::string &report_dir, const batch_item &item,
                                const std::string &expected_dir, bool *existed, std::string *error,
                                const tree_file_check &check) {
    if (!item.actual_image) {
        *error = "the report holds no copy of the actual image of " + quoted_path(item.path);
        return false;
    }
    // Without a recorded hash there is nothing to compare the copy with, so it is refused before
    // it is opened.
    if (!item.actual_image_sha256) {
        *error = "the report records no SHA-256 of the actual image of " + quoted_path(item.path);
        return false;
    }
    int in = open_tree_file(report_dir, *item.actual_image, error);
    if (in < 0) return false;
    const std::string copy = join_path(report_dir, *item.actual_image);
    const std::string target = join_path(expected_dir, item.path);
    // Taken from the open descriptor, not the path, so the size belongs to the very file that is
    // read.
    struct stat st;
    if (::fstat(in, &st) != 0) {
        *error = "cannot read " + quoted_path(copy) + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    // Exactly the size the copy had when it was opened is read, in blocks:
    // to out (when not -1) as well as into the hash, whose verdict decides
    // before anything is renamed.
    auto stream = [&](int out, std::string *why) {
        // A new hasher for each call: the second pass must not continue the first one's state.
        sha256_hasher hash;
        char buf[1 << 16];
        for (off_t at = 0; at < st.st_size;) {
            size_t want = size_t(std::min<off_t>(off_t(sizeof buf), st.st_size - at));
            // pread takes its own offset and leaves the descriptor's alone, so the second pass
            // starts at 0 without a seek. A copy of 150000 bytes is read as 65536, 65536 and
            // 18928.
            ssize_t n = ::pread(in, buf, want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = "cannot read " + quoted_path(copy) + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) break;  // shorter than it was: the hash tells
            hash.update(buf, size_t(n));
            // out is -1 in the dry pass, which makes this a plain hash of the file.
            if (out >= 0 && !write_all(out, buf, size_t(n))) {
                *why = "cannot write " + quoted_path(target) + ": " + std::strerror(errno);
                return false;
            }
            at += n;
        }
        // Checked after the last block, so in the second pass the bytes are already written when a
        // mismatch is found; returning false is what refuses them.
        if (hash.hex() != *item.actual_image_sha256) {
            *why = "the report's copy " + quoted_path(copy) +
                   " does not match the SHA-256 the report records for it: it changed after the report was written";
            return false;
        }
        return true;
    };
    // First without writing, so that a copy that does not match (however
    // large) costs the baseline tree nothing; then again into the temporary
    // file, in case it changed in between.
    bool ok = stream(-1, error) && replace_tree_file_with(expected_dir, item.path, stream, check, existed, error);
    ::close(in);
    return ok;
}

// Returns false if any change failed, but still tries all items. Items that are neither new,
// failed nor missing are left as they are.
bool update_baseline(const update_request &u, const std::set<std::string> &keep_missing, batch_report *report) {
    bool ok = true;
    for (batch_item &it : report->items) {
        const std::string expected = tree_path(u.expected_dir, it.path);
        std::string error;
        // With scope "new" a failed item keeps its old baseline and its status.
        const bool write = it.status == "new" || (it.status == "failed" && u.scope == "all");
        if (write) {
            bool existed = false;
            if (!write_baseline_from_report(u.report_dir, it, u.expected_dir, &existed, &error)) {
                // The write's own message names the same file: said once.
                const std::string named = "cannot write " + quoted_path(expected) + ": ";
                // "cannot write 'E/a.png': No space left on device" is cut to "No space left on
                // device" before the new prefix is added. The cut applies only when the message
                // starts with exactly this text; others pass unchanged.
                if (error.compare(0, named.size(), named) == 0) error.erase(0, named.size());
                fail_item(&it, "cannot update the baseline " + quoted_path(expected) + ": " + error);
                ok = false;
                continue;
            }
            // The status stays "new" or "failed"; accepted is what tells that the baseline now
            // holds the actual image.
            it.accepted = true;
            printf("%s %s\n", existed ? "updated" : "added", shown(expected).c_str());
            fflush(stdout);  // each change as it is made, for a log read while it runs
        } else if (it.status == "missing" && u.update_delete) {
            // This is a warning, not a failure: the item stays missing, is not accepted, and the
            // return value is unaffected.
            if (keep_missing.count(it.path)) {
                print_warning("kept " + quoted_path(expected) +
                              ": ACTUAL_DIR skipped its path (or a folder above it), so it is not known to be gone");
                continue;
            }
            // Receives the folders that went away with the file, so that each gets its own line
            // below.
            std::vector<std::string> folders;
            if (!remove_tree_file(u.expected_dir, it.path, &folders, &error)) {
                fail_item(&it, "cannot remove the baseline " + quoted_path(expected) + ": " + error);
                ok = false;
                continue;
            }
            it.accepted = true;
            printf("removed %s\n", shown(expected).c_str());
            for (const std::string &f : folders) printf("removed %s/\n", shown(f).c_str());
            fflush(stdout);
        }
    }
    fflush(stdout);
    return ok;
}

// Tidying only: a file that cannot be removed gives a warning and the loop goes on, with nothing
// returned to the caller.
void remove_stale_temp_files(const std::string &expected_dir, const std::vector<std::string> &temp_files) {
    for (const std::string &rel : temp_files) {
        temp_file_owner owner;
        // Both tests take the bare file name, while rel may have folders in front. The parse is
        // needed for the process number in the message; a name that does not parse is left in
        // place.
        if (!temp_file_is_stale(base_name(rel)) || !parse_temp_file_name(base_name(rel), &owner)) continue;
        const long pid = long(owner.pid);
        std::string error;
        const std::string path = tree_path(expected_dir, rel);
        if (remove_tree_file(expected_dir, rel, nullptr, &error))
            print_warning("removed the stale temporary file " + quoted_path(path) + " (its process " +
                          std::to_string(pid) + " on this host has ended)");
        else
            print_warning("cannot remove the stale temporary file " + quoted_path(path) + ": " + error);
    }
}
