#include "batch/update.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "batch/tree.h"
#include "pair/output.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

std::string shown(const std::string &raw) { return escape_path(raw, nullptr); }

// Copies src over dst through a temporary file in dst's folder, so an
// interrupted update leaves the old or the new file, never a part of one.
bool replace_file(const std::string &src, const std::string &dst, std::string *error) {
    std::error_code ec;
    fs::path to(dst);
    fs::create_directories(to.parent_path().empty() ? fs::path(".") : to.parent_path(), ec);
    fs::path tmp = to;
    tmp += ".ovimar-update-" + std::to_string(getpid());
    if (!ec) fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        *error = "cannot copy '" + shown(src) + "' over '" + shown(dst) + "': " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool update_baseline(const std::string &expected_dir, const std::string &actual_dir, bool update_delete,
                     const batch_report &report, bool *baseline_matches) {
    bool ok = true;
    *baseline_matches = true;
    for (const batch_item &it : report.items) {
        std::string expected = tree_path(expected_dir, it.path), actual = tree_path(actual_dir, it.path);
        std::string error;
        if (it.status == "failed" || it.status == "new") {
            if (!replace_file(actual, expected, &error)) {
                print_error(error);
                ok = false;
                *baseline_matches = false;
                continue;
            }
            printf("%s %s\n", it.status == "new" ? "added" : "updated", shown(expected).c_str());
        } else if (it.status == "missing") {
            if (!update_delete) {
                if (!it.failures.empty()) *baseline_matches = false;
                continue;
            }
            std::error_code ec;
            if (!fs::remove(expected, ec) || ec) {
                print_error("cannot remove '" + shown(expected) + "': " + (ec ? ec.message() : "it is gone"));
                ok = false;
                *baseline_matches = false;
                continue;
            }
            printf("removed %s\n", shown(expected).c_str());
        } else if (it.status == "error") {
            *baseline_matches = false;
        }
    }
    return ok;
}

