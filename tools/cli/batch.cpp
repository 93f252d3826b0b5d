// ovimar batch EXPECTED_DIR ACTUAL_DIR --report DIR: every image pair of two
// trees compared with compare's gates, in worker processes, with the report
// folder (report.json, junit.xml, index.html and the images) written at the
// end and, with --update, the actual images accepted as the new baseline.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "batch/item.h"
#include "batch/tree.h"
#include "batch/update.h"
#include "batch/workers.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/gate_options.h"
#include "cli/pair_options.h"
#include "pair/gates.h"
#include "pair/output.h"
#include "report/folder.h"
#include "report/model.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

struct batch_options {
    std::string expected_dir, actual_dir, report_dir;
    gate_options gates;
    bool fail_on_new = false, fail_on_missing = false, perceptual = false, quiet = false;
    bool update = false, update_delete = false;
    std::string jobs, shard, max_pixels;
    CLI::Option *jobs_opt = nullptr, *shard_opt = nullptr, *max_pixels_opt = nullptr;
};

std::string shown(const std::string &raw) { return escape_path(raw, nullptr); }

class progress_line {
public:
    progress_line(size_t total, bool shown) : total_(total), shown_(shown && isatty(STDERR_FILENO)) {}
    void update(size_t done, const work_result &r) {
        if (r.item.status == "failed" || r.item.status == "error" || !r.item.failures.empty()) failing_++;
        if (!shown_) return;
        auto now = std::chrono::steady_clock::now();
        if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        double secs = std::chrono::duration<double>(now - start_).count();
        fprintf(stderr, "\r\033[Kovimar: %zu/%zu compared, %zu failing, %.1f pairs/s", done, total_, failing_,
                secs > 0 ? double(done) / secs : 0.0);
        fflush(stderr);
    }
    void finish() {
        if (shown_ && total_ > 0) fputs("\n", stderr);
    }

private:
    size_t total_, failing_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

int run_batch(const batch_options &o) {
    const char *cmd = "batch";
    batch_settings s;
    std::string error;
    if (!read_gate_options(o.gates, &s.gates, &error) || !read_max_pixels(o.max_pixels_opt, o.max_pixels, &s.max_pixels, &error))
        return print_usage_error(error, cmd);
    apply_default_gate(&s.gates);
    s.gates.fail_on_new = o.fail_on_new;
    s.gates.fail_on_missing = o.fail_on_missing;
    s.perceptual = o.perceptual || s.gates.min_perceptual.has_value();
    int jobs = available_cpus();
    if (o.jobs_opt->count()) {
        uint64_t n;
        if (!parse_count("-j", o.jobs, 1, 1024, &n, &error)) return print_usage_error(error, cmd);
        jobs = int(n);
    }
    int shard_index = 1, shard_count = 1;
    if (o.shard_opt->count() && !parse_shard("--shard", o.shard, &shard_index, &shard_count, &error))
        return print_usage_error(error, cmd);
    if (o.update_delete && !o.update) return print_usage_error("--update-delete goes with --update", cmd);
    s.expected_dir = o.expected_dir;
    s.actual_dir = o.actual_dir;
    s.report_dir = o.report_dir;
    if (o.report_dir.empty()) return print_usage_error("--report needs a folder", cmd);
    for (const std::string *tree : {&o.expected_dir, &o.actual_dir}) {
        bool report_in_tree = false, tree_in_report = false;
        if (!path_lies_within(o.report_dir, *tree, &report_in_tree, &error) ||
            !path_lies_within(*tree, o.report_dir, &tree_in_report, &error))
            return print_error(error);
        if (report_in_tree)
            return print_error("the report folder '" + shown(o.report_dir) + "' lies in the tree '" + shown(*tree) +
                               "'; the next run would compare the report's images: choose a folder outside it");
        if (tree_in_report)
            return print_error("the tree '" + shown(*tree) + "' lies in the report folder '" + shown(o.report_dir) +
                               "', which the report replaces: choose a report folder outside the trees");
    }

    if (!check_tree_roots(o.expected_dir, o.actual_dir, &error)) return print_error(error);
    report_folder folder(o.report_dir);
    if (!folder.claim(&error)) return print_error(error);

    std::vector<tree_entry> all, entries;
    if (!walk_trees(o.expected_dir, o.actual_dir, &all, &error)) return print_error(error);
    for (tree_entry &e : all)
        if (in_shard(e.path, shard_index, shard_count)) entries.push_back(std::move(e));

    // Nothing of an earlier run may look like this run's result, whatever
    // happens from here on: its report goes before the first comparison.
    std::vector<std::string> planned;
    for (const tree_entry &e : entries)
        for (std::string &f : planned_report_files(e)) planned.push_back(std::move(f));
    if (!folder.begin(planned, &error)) return print_error(error);

    progress_line progress(entries.size(), !o.quiet);
    std::vector<work_result> results;
    bool ran = run_workers(
        entries.size(), jobs, [&](size_t i) { return compare_item(s, entries[i]); },
        [&](size_t done, const work_result &r) { progress.update(done, r); }, &results, &error);
    progress.finish();
    if (!ran) return print_error(error);

    batch_report report;
    report.expected_dir = o.expected_dir;
    report.actual_dir = o.actual_dir;
    report.shard_index = shard_index;
    report.shard_count = shard_count;
    report.gates = s.gates;
    bool write_failed = false;
    for (size_t i = 0; i < entries.size(); i++) {
        for (const std::string &e : results[i].write_errors) {
            print_error(e);
            write_failed = true;
        }
        results[i].item.path = entries[i].path;
        report.items.push_back(std::move(results[i].item));
    }
    if (!folder.finish(report, &error)) return print_error(error);

    size_t counts[5] = {0, 0, 0, 0, 0};
    const char *names[5] = {"passed", "failed", "new", "missing", "error"};
    for (const batch_item &it : report.items) {
        for (int k = 0; k < 5; k++)
            if (it.status == names[k]) counts[k]++;
        if (!it.failures.empty() || it.status == "error") {
            std::string line = "ovimar: " + std::string(it.status == "passed" ? "failed" : it.status) + " " + shown(it.path);
            if (it.error) line += ": " + shown(*it.error);
            for (const gate_failure &f : it.failures) line += (f.gate == it.failures[0].gate ? ": " : "; ") + describe_miss(f);
            fprintf(stderr, "%s\n", line.c_str());
        }
    }
    printf("%zu items: %zu passed, %zu failed, %zu new, %zu missing, %zu error; report: %s\n", report.items.size(),
           counts[0], counts[1], counts[2], counts[3], counts[4], shown((fs::path(o.report_dir) / "index.html").string()).c_str());
    fflush(stdout);
    if (write_failed) return print_error("the report's images could not all be written");

    bool passed = report_ok(report);
    if (o.update) {
        bool matches = false;
        if (!update_baseline(o.expected_dir, o.actual_dir, o.update_delete, report, &matches)) return EXIT_ERROR;
        passed = matches;
    }
    return passed ? EXIT_PASSED : EXIT_GATE_FAILED;
}

}  // namespace

command add_batch_command(CLI::App &root) {
    auto o = std::make_shared<batch_options>();
    CLI::App *cmd = root.add_subcommand("batch", "Compare two trees of images and write an HTML, JSON and JUnit report");
    cmd->add_option("EXPECTED_DIR", o->expected_dir, "The baseline tree")->required()->type_name("");
    cmd->add_option("ACTUAL_DIR", o->actual_dir, "The tree to check against it")->required()->type_name("");
    cmd->add_option("--report", o->report_dir, "The report folder: missing, empty or an earlier ovimar report's (see below)")
        ->required()
        ->type_name("DIR");
    add_gate_options(cmd, &o->gates, GATE_ALL);
    cmd->add_flag("--fail-on-new", o->fail_on_new, "Fail when ACTUAL_DIR has an image EXPECTED_DIR lacks");
    cmd->add_flag("--fail-on-missing", o->fail_on_missing, "Fail when EXPECTED_DIR has an image ACTUAL_DIR lacks");
    cmd->add_flag("--perceptual", o->perceptual, "Also compute the perceptual similarity of each pair");
    add_max_pixels_option(cmd, &o->max_pixels, &o->max_pixels_opt);
    o->jobs_opt = cmd->add_option("-j,--jobs", o->jobs, "Worker processes (default: the processors available)")
                      ->type_name("N");
    o->shard_opt = cmd->add_option("--shard", o->shard, "Compare only shard I of N (1 <= I <= N), split by path")
                       ->type_name("I/N");
    cmd->add_flag("--quiet", o->quiet, "No progress line on standard error");
    cmd->add_flag("--update", o->update,
                  "After the report: copy actual over expected for failed and new items");
    cmd->add_flag("--update-delete", o->update_delete, "With --update: also remove missing items from EXPECTED_DIR");
    std::string exts;
    for (const char *const *e = kImageExtensions; *e; e++) exts += std::string(exts.empty() ? "" : ", ") + "." + *e;
    cmd->footer(
        "Images are files named " + exts + " (any case), paired by relative path.\n"
        "An item is passed, failed (a gate failed), new (only in ACTUAL_DIR), missing (only in\n"
        "EXPECTED_DIR) or error (it could not be compared; the batch goes on). The gates are compare's:\n"
        "without a measuring gate, any differing pixel fails.\n"
        "The report folder gets report.json, junit.xml, index.html and images/ (expected, actual and\n"
        "difference images of failed, new and missing items); report.json is written last, and\n"
        "ovimar-manifest.json lists every file the report wrote. Only those are ever removed or\n"
        "replaced: a folder that holds other files and no manifest is refused.\n"
        "\n"
        "Exit status: 0 every item passed, 1 an item failed or is an error, 2 a usage error or a report\n"
        "that could not be written. With --update: 0 once the baseline matches, 1 while an error item\n"
        "(or, under --fail-on-missing without --update-delete, a missing item) remains.");
    return {cmd, [o] { return run_batch(*o); }};
}

