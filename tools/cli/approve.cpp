// ovimar approve REPORT_DIR --expected DIR [PATH ...]: chosen items of a
// finished batch report accepted into the baseline tree from the report's
// own copies of their actual images, without comparing again.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "batch/approve.h"
#include "cli/commands.h"
#include "cli/pair_options.h"
#include "pair/output.h"
#include "report/paths.h"

namespace {

// CLI11 fills these fields while it parses, and run_approve reads them afterwards. The pixel limit
// is kept as text so that read_max_pixels can check it and word the error itself.
struct approve_options {
    std::string report_dir, expected_dir, from, max_pixels;
    std::vector<std::string> paths;
    bool escaped = false;
    // Points at an option that belongs to the CLI11 app; this struct does not own it.
    CLI::Option *max_pixels_opt = nullptr;
};

// One path a line; empty lines are skipped and a CR before the newline is
// dropped. "-" reads standard input.
bool read_path_list(const std::string &file, std::vector<std::string> *paths, std::string *error) {
    std::ifstream in;
    // Points either at std::cin or at the local file stream, so one loop serves both; neither is
    // owned through this pointer.
    std::istream *s = &std::cin;
    if (file != "-") {
        in.open(file, std::ios::binary);
        if (!in) {
            *error = "--from: cannot read " + quoted_path(file) + ": " + std::strerror(errno);
            return false;
        }
        s = &in;
    }
    // The second emptiness test comes after the CR is dropped, so a line holding only a CR is
    // skipped as well. A last line without a newline is still read.
    for (std::string line; std::getline(*s, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths->push_back(line);
    }
    // The loop ends the same way at the end of input and on a read error. Only bad() tells them
    // apart, and without it a list cut short would be taken as complete.
    if (s->bad()) {
        *error = "--from: cannot read " + quoted_path(file);
        return false;
    }
    return true;
}

// Paths given as arguments come first and the lines of --from are appended to them, so both can be
// used in one call. Option errors are reported before approve_items touches the report or the
// baseline.
int run_approve(approve_options o) {
    approve_request r;
    r.report_dir = o.report_dir;
    r.expected_dir = o.expected_dir;
    r.paths = o.paths;
    r.escaped = o.escaped;
    std::string error;
    if (!read_max_pixels(o.max_pixels_opt, o.max_pixels, &r.max_pixels, &error))
        return print_usage_error(error, "approve");
    if (!o.from.empty()) {
        if (!read_path_list(o.from, &r.paths, &error)) return print_usage_error(error, "approve");
        // An empty path list asks for the approvable items to be listed, so an empty file must not
        // fall through to that. The test covers the joined list: an empty file passes when
        // arguments named items.
        if (r.paths.empty()) return print_usage_error("--from: " + quoted_path(o.from) + " names no items", "approve");
    }
    return approve_items(r);
}

}  // namespace

command add_approve_command(CLI::App &root) {
    auto o = std::make_shared<approve_options>();
    CLI::App *cmd = root.add_subcommand(
        "approve", "Accept chosen items of a batch report into the baseline, from the report's own images");
    cmd->add_option("REPORT_DIR", o->report_dir, "A batch report folder ('.' inside it)")->required()->type_name("");
    cmd->add_option("PATH", o->paths, "Items to approve, by their path in the trees (none: list them)")->type_name("");
    cmd->add_option("--expected", o->expected_dir, "The baseline tree to write into (EXPECTED_DIR of the batch)")
        ->type_name("DIR");
    cmd->add_option("--from", o->from, "Read the paths from FILE, one a line ('-': standard input)")
        ->type_name("FILE");
    cmd->add_flag("--escaped", o->escaped,
                  "The paths (arguments and --from lines) are in report.json's escaped spelling: %XX for a byte, "
                  "%25 for '%'");
    add_max_pixels_option(cmd, &o->max_pixels, &o->max_pixels_opt);
    cmd->footer(
        "Each named item's actual image, as the report copied it into REPORT_DIR/images/actual/ and\n"
        "checked against the SHA-256 report.json records, replaces the baseline EXPECTED/PATH: through a\n"
        "temporary file renamed over it, its mode kept, never through a symbolic link. Only failed and\n"
        "new items whose path ends in an image extension can be approved, and only a copy that decodes\n"
        "as an image (within --max-pixels by its header). Without paths, the approvable items are\n"
        "listed, one path a line: in the escaped spelling (--escaped) when a name holds a line break.\n"
        "The report is left as it is.\n"
        "\n"
        "Exit status: 0 every named item was approved (or the list was printed), 2 an item could not be\n"
        "approved (each is named on standard error) or a usage error.");
    // The lambda holds its own reference to the options, which keeps them alive until the command
    // runs, after this function has returned.
    return {cmd, [o] { return run_approve(*o); }};
}
