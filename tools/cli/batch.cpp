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
#include <set>
#include <optional>
#include <system_error>

#include "batch/item.h"
#include "batch/masks.h"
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
#include "report/junit.h"
#include "report/model.h"
#include "report/paths.h"

namespace fs = std::filesystem;

namespace {

// Values that need checking stay as text until run_batch parses them, so that its messages can
// name the option. The CLI::Option pointers belong to the app and tell an option that was given,
// even with an empty value, from one left out.
struct batch_options {
    std::string expected_dir, actual_dir, report_dir;
    gate_options gates;
    bool fail_on_new = false, fail_on_missing = false, perceptual = false, quiet = false;
    std::string update;  // "all" (-u, --update), "new", or empty
    bool update_delete = false;
    bool allow_new = false, allow_missing = false, allow_empty = false, exact_similarity = false;
    std::string jobs, shard, max_pixels, masks, junit_attachment_base, timeout;
    CLI::Option *jobs_opt = nullptr, *shard_opt = nullptr, *max_pixels_opt = nullptr, *masks_opt = nullptr,
                *junit_base_opt = nullptr, *timeout_opt = nullptr;
};

// Makes a path printable for messages and the progress line. It adds no quotes; callers put them
// where they want them.
std::string shown(const std::string &raw) { return escape_path(raw, nullptr); }

// One status line on standard error, redrawn in place. Both update and slow are called from
// run_workers in the parent process. They share the stored figures, so slow can redraw the line
// with the counts of the last drawn update.
class progress_line {
public:
    progress_line(size_t total, bool shown) : total_(total), shown_(shown && isatty(STDERR_FILENO)) {}
    void update(size_t done, const work_result &r) {
        // Counted before any early return, so results whose redraw is skipped still enter the
        // total. A new or missing item counts only if it carries gate failures.
        if (r.item.status == "failed" || r.item.status == "error" || !r.item.failures.empty()) failing_++;
        if (!shown_) return;
        auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, except for the last result, which must be drawn so that
        // the line ends on the full count.
        if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        double secs = std::chrono::duration<double>(now - start_).count();
        done_ = done;
        rate_ = secs > 0 ? double(done) / secs : 0.0;
        // A result has arrived, so the item named as slow may be the one that just finished. If
        // one is still running long, the next call of slow names it again.
        slow_.clear();
        draw();
    }
    // The item that has been running longest, once it has run for long.
    void slow(const std::string &path, double seconds) {
        // No throttle is needed here, because run_workers calls this only about once a second.
        if (!shown_) return;
        char buf[64];
        snprintf(buf, sizeof buf, " (%.0f s)", seconds);
        slow_ = ", running " + path + buf;
        draw();
    }
    void finish() {
        // Ends the redrawn line so that later messages start on a line of their own. With no items
        // nothing was drawn, and no newline is wanted.
        if (shown_ && total_ > 0) fputs("\n", stderr);
    }

private:
    void draw() {
        // The carriage return goes back to the first column and the escape sequence clears the
        // rest of the line; without it a shorter text would leave the tail of a longer one.
        fprintf(stderr, "\r\033[Kovimar: %zu/%zu compared, %zu failing, %.1f pairs/s%s", done_, total_, failing_, rate_,
                slow_.c_str());
        fflush(stderr);
    }
    size_t total_, failing_ = 0, done_ = 0;
    double rate_ = 0;
    std::string slow_;
    bool shown_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

// The order matters: options are checked first, then folders are locked, the trees walked, the old
// report cleared, the items compared, the baseline updated, and the new report written. An early
// return before folder.begin leaves the earlier report's files in place. Exit codes follow the
// report only when all writing succeeded.
int run_batch(const batch_options &o) {
    const char *cmd = "batch";
    batch_settings s;
    std::string error;
    // The chain stops at the first reader that fails, so error holds that reader's message.
    if (!read_gate_options(o.gates, &s.gates, &error) || !read_max_pixels(o.max_pixels_opt, o.max_pixels, &s.max_pixels, &error) ||
        !read_pixel_rule(o.gates, &s.rule, &error))
        return print_usage_error(error, cmd);
    if (o.allow_new && o.fail_on_new) return print_usage_error("give --allow-new or --fail-on-new, not both", cmd);
    if (o.allow_missing && o.fail_on_missing)
        return print_usage_error("give --allow-missing or --fail-on-missing, not both", cmd);
    // Runs before apply_default_gate, so the conflict test sees only gates that were read from the
    // options.
    if (o.masks_opt->count()) {
        if (s.gates.min_similarity || s.gates.min_perceptual)
            return print_usage_error(std::string("--masks cannot be combined with ") +
                                         (s.gates.min_similarity ? "--min-similarity" : "--min-perceptual") +
                                         ": the similarities are computed over the whole canvas and cannot leave "
                                         "the masks out; use --max-diff-pixels or --max-diff-ratio (with "
                                         "--threshold T for a colour tolerance)",
                                     cmd);
        if (!read_mask_file(o.masks, &s.masks, &error)) return print_error(error);
    }
    apply_default_gate(&s.gates);
    // New and missing items fail unless allowed, as a size change does.
    s.gates.fail_on_new = !o.allow_new;
    s.gates.fail_on_missing = !o.allow_missing;
    s.exact_similarity = o.exact_similarity;
    // The perceptual gate needs the figure, so asking for the gate switches the computation on
    // even without --perceptual.
    s.perceptual = o.perceptual || s.gates.min_perceptual.has_value();
    int jobs = available_cpus();
    if (o.jobs_opt->count()) {
        uint64_t n;
        // The upper bound of 1024 also makes the cast to int below lossless.
        if (!parse_count("-j", o.jobs, 1, 1024, &n, &error)) return print_usage_error(error, cmd);
        jobs = int(n);
    }
    worker_time timing;
    // Replaces the struct's own default of 0, which would mean no limit. parse_number writes only
    // on success and is skipped when the option is absent, so 300 stays unless --timeout is given;
    // "--timeout 0" turns the limit off.
    timing.limit = 300;
    if (o.timeout_opt->count() && !parse_number("--timeout", o.timeout, 0, 1e9, &timing.limit, &error))
        return print_usage_error(error, cmd);
    // Shard 1 of 1 stands for the whole set when --shard is not given.
    int shard_index = 1, shard_count = 1;
    if (o.shard_opt->count() && !parse_shard("--shard", o.shard, &shard_index, &shard_count, &error))
        return print_usage_error(error, cmd);
    // A bare --update arrives here as "all" through the flag's default value; only the form with
    // '=' can bring in other text.
    if (!o.update.empty() && o.update != "all" && o.update != "new")
        return print_usage_error("--update: unknown scope '" + shown(o.update) + "' (use --update, --update=all or --update=new)", cmd);
    if (o.update_delete && o.update.empty()) return print_usage_error("--update-delete goes with --update", cmd);
    s.expected_dir = o.expected_dir;
    s.actual_dir = o.actual_dir;
    s.report_dir = o.report_dir;
    // The parser insists that --report is present, but an empty string still counts as present, so
    // it is refused here.
    if (o.report_dir.empty()) return print_usage_error("--report needs a folder", cmd);
    std::optional<std::string> junit_base;
    // Left unset when the option is absent, which junit_attachment_dir can tell apart from a given
    // base.
    if (o.junit_base_opt->count()) {
        if (o.junit_attachment_base.empty()) return print_usage_error("--junit-attachment-base needs a folder", cmd);
        junit_base = o.junit_attachment_base;
    }
    // Both directions are checked for both trees. With tree "shots", a report in "shots/report" is
    // caught by the first test; with report "out", a tree in "out/shots" is caught by the second.
    // A false return means the relation could not be worked out, which also stops the run.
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

    // An actual tree that is absent or holds no image is what a broken
    // screenshot step leaves: an error unless --allow-empty.
    std::error_code aec;
    // The error_code form does not throw. Only a path that is not there counts as absent; other
    // trouble, such as a denied permission, is left to the root check below.
    const bool actual_absent = fs::status(o.actual_dir, aec).type() == fs::file_type::not_found;
    if (actual_absent && !o.allow_empty)
        return print_error("the actual folder '" + shown(o.actual_dir) +
                           "' does not exist (--allow-empty treats a missing actual folder as empty)");
    // When the actual folder is absent and allowed to be, the expected folder stands in for it, so
    // that the check does not reject the missing path.
    if (!check_tree_roots(o.expected_dir, actual_absent ? o.expected_dir : o.actual_dir, &error))
        return print_error(error);
    // One writer at a time: the baseline tree (with --update) and the
    // report folder are locked for the rest of the run, before either is read.
    folder_lock baseline_lock;
    // Taken only when the baseline will be written. The lock object is declared outside the
    // condition so that it lives until the function returns.
    if (!o.update.empty() &&
        !baseline_lock.take(o.expected_dir, "updating the baseline tree", "wait for it to finish", &error))
        return print_error(error);
    report_folder folder(o.report_dir);
    // Claimed before the walk and the comparisons, so that a refused folder costs no work. Nothing
    // is cleared yet; that happens in folder.begin, once the trees have proved usable.
    if (!folder.claim(&error)) return print_error(error);

    std::vector<tree_entry> all, entries;
    walk_notes notes;
    if (!walk_trees(o.expected_dir, o.actual_dir, &all, &error, &notes, actual_absent)) return print_error(error);
    bool any_actual = false;
    // Looks at the whole tree, before the shard is picked. A shard that happens to hold only
    // missing items is therefore not mistaken for an empty actual tree.
    for (const tree_entry &e : all) any_actual = any_actual || e.in_actual;
    if (!any_actual && !o.allow_empty)
        return print_error("the actual folder '" + shown(o.actual_dir) +
                           "' holds no images (--allow-empty lets a run go on without any)");
    // An empty actual tree is a broken screenshot step far more often than
    // a wish to drop every baseline.
    if (!any_actual && o.update_delete)
        return print_error("the actual folder '" + shown(o.actual_dir) +
                           "' holds no images: --update-delete would remove every baseline, so nothing is done");
    for (const std::string &w : notes.warnings) print_warning(w);
    remove_stale_temp_files(o.expected_dir, notes.expected_temp_files);
    std::set<std::string> keep_missing;  // missing items whose actual side was skipped
    for (tree_entry &e : all)
        if (in_shard(e.path, shard_index, shard_count)) {
            // Must come before the move below, which takes the path out of e. The set goes to
            // update_baseline, so that --update-delete does not treat a skipped actual entry as a
            // removed image.
            if (e.actual_skipped) keep_missing.insert(e.path);
            // The entries of all are moved from here on; only entries may be used after this loop.
            // Its order fixes the index that the workers, the results and the report share.
            entries.push_back(std::move(e));
        }

    // Nothing of an earlier run may look like this run's result, whatever
    // happens from here on: its report goes before the first comparison.
    std::vector<std::string> planned;
    // Built from this shard's entries only, since those are the items this run can write images
    // for.
    for (const tree_entry &e : entries)
        for (std::string &f : planned_report_files(e)) planned.push_back(std::move(f));
    if (!folder.begin(planned, &error)) return print_error(error);

    progress_line progress(entries.size(), !o.quiet);
    // The index is a position in entries, which must not change while workers run. The path is
    // escaped first, as a raw line break or control character in a name would spoil the line.
    timing.slow = [&](size_t i, double seconds) { progress.slow(shown(entries[i].path), seconds); };
    std::vector<work_result> results;
    // The first lambda runs in a forked worker, which sees s and entries as they were at the fork;
    // anything it changed in them would not reach this process. Its result comes back through the
    // return value. The second lambda runs here and may update the progress line.
    bool ran = run_workers(
        entries.size(), jobs, [&](size_t i) { return compare_item(s, entries[i]); },
        [&](size_t done, const work_result &r) { progress.update(done, r); }, &results, &error, timing);
    // Comes before the error check so that a message does not land on the end of the progress
    // line.
    progress.finish();
    if (!ran) return print_error(error);

    batch_report report;
    report.expected_dir = o.expected_dir;
    report.actual_dir = o.actual_dir;
    report.shard_index = shard_index;
    report.shard_count = shard_count;
    report.gates = s.gates;
    report.update_scope = o.update;
    report.update_delete = o.update_delete;
    // The effective setting is recorded, not the flag: it is true as well when only
    // --min-perceptual was given.
    report.options.perceptual = s.perceptual;
    report.options.max_pixels = s.max_pixels.max;
    report.junit_attachment_dir = junit_attachment_dir(o.report_dir, junit_base);
    // The report stores the permission while the gates store the failure, hence the negation.
    report.options.allow_size_change = !s.gates.fail_on_size_change;
    report.options.allow_missing = o.allow_missing;
    report.options.allow_new = o.allow_new;
    report.options.allow_empty = o.allow_empty;
    report.options.exact_similarity = o.exact_similarity;
    report.options.threshold = s.rule.threshold;
    // Ignoring antialiasing is recorded only together with a threshold; without one it is written
    // as false.
    report.options.ignore_antialiasing = s.rule.threshold && s.rule.ignore_antialiasing;
    report.options.pad = s.rule.pad;
    // Stores what the masks file said, so the report does not depend on the file still being
    // there.
    if (o.masks_opt->count()) report.options.masks = s.masks.content;
    bool write_failed = false;
    for (size_t i = 0; i < entries.size(); i++) {
        // A failed image write is reported at once but does not stop the loop. The remaining items
        // still reach the report, and the flag turns the exit status into an error at the end.
        for (const std::string &e : results[i].write_errors) {
            print_error(e);
            write_failed = true;
        }
        // Workers leave the path empty, so it is filled in here by index before the item is moved
        // into the report.
        results[i].item.path = entries[i].path;
        report.items.push_back(std::move(results[i].item));
    }
    // The baseline first, so that the records written next tell what this
    // run leaves behind: accepted items pass, failed updates are errors.
    bool update_failed = false;
    if (!o.update.empty()) {
        update_request u;
        u.expected_dir = o.expected_dir;
        u.report_dir = o.report_dir;
        u.scope = o.update;
        u.update_delete = o.update_delete;
        // Changes the items in the report as it goes, which is why it needs the finished list. A
        // failure is only remembered here, so that the report is still written and can show which
        // items failed.
        update_failed = !update_baseline(u, keep_missing, &report);
    }
    // If this fails, the function returns before the summary, so no line points to a report that
    // was not completed.
    if (!folder.finish(report, &error)) return print_error(error);

    size_t counts[5] = {0, 0, 0, 0, 0};
    // The order must match counts and the words in the printf below. Statuses are read after the
    // baseline update, so the totals agree with the report just written.
    const char *names[5] = {"passed", "failed", "new", "missing", "error"};
    for (const batch_item &it : report.items) {
        for (int k = 0; k < 5; k++)
            if (it.status == names[k]) counts[k]++;
        // The verdict comes from item_ok, not from the status word, so a new or missing item that
        // is allowed need not be listed.
        if (!item_ok(it)) {
            // An item can have the status "passed" and still not be ok; printing "failed" for it
            // keeps the line from contradicting itself.
            std::string line = "ovimar: " + std::string(it.status == "passed" ? "failed" : it.status) + " " + shown(it.path);
            if (it.error) line += ": " + shown(*it.error);
            for (const gate_failure &f : it.failures) line += (f.gate == it.failures[0].gate ? ": " : "; ") + describe_miss(f);
            // The total and the list are stored separately, so both are tested before front() is
            // used.
            if (it.regions_total && *it.regions_total > 0 && !it.regions.empty()) {
                const diff_region &b = it.regions.front();
                // The first region is printed as the largest, so the list has to be in that order.
                // Three regions led by one of 40x20 at 5,6 give " (3 regions, largest 40x20 at
                // 5,6)"; a single one gives " (1 region, 40x20 at 5,6)".
                line += " (" + std::to_string(*it.regions_total) +
                        (*it.regions_total == 1 ? " region, " : " regions, largest ") + std::to_string(b.width) +
                        "x" + std::to_string(b.height) + " at " + std::to_string(b.x) + "," + std::to_string(b.y) + ")";
            }
            fprintf(stderr, "%s\n", line.c_str());
        }
    }
    std::string accepted;
    if (!o.update.empty()) accepted = ", " + std::to_string(count_items(report).accepted) + " accepted";
    // The summary goes to standard output and the lines for single items to standard error, so a
    // script can read one without the other.
    printf("%zu items: %zu passed, %zu failed, %zu new, %zu missing, %zu error%s; report: %s\n", report.items.size(),
           counts[0], counts[1], counts[2], counts[3], counts[4], accepted.c_str(),
           shown((fs::path(o.report_dir) / "index.html").string()).c_str());
    // Flushed before any further message, so that the summary comes first when both streams go to
    // the same place.
    fflush(stdout);
    // Write and update failures are tested before the gates: a run whose items all passed must not
    // report success when its images or the baseline are incomplete.
    if (write_failed) return print_error("the report's images could not all be written");
    if (update_failed) return print_error("the baseline could not all be updated");
    return report_ok(report) ? EXIT_PASSED : EXIT_GATE_FAILED;
}

// --update's defaults ({all}) are how CLI11 spells a flag that takes a
// value only with '=': the help shows the plain names.
class batch_formatter : public CLI::Formatter {
public:
    // Changes only the name shown in the help; parsing does not go through here. Every other
    // option, and any positional, keeps CLI11's own spelling.
    std::string make_option_name(const CLI::Option *opt, bool positional) const override {
        if (!positional && opt->check_name("--update")) return "-u,--update";
        return CLI::Formatter::make_option_name(opt, positional);
    }
};

}  // namespace

// Only declares the options and ties them to fields; the checks that need several options together
// are made in run_batch. The option pointers kept in o are valid as long as the app that owns
// them.
command add_batch_command(CLI::App &root) {
    auto o = std::make_shared<batch_options>();
    CLI::App *cmd = root.add_subcommand("batch", "Compare two trees of images and write an HTML, JSON and JUnit report");
    cmd->add_option("EXPECTED_DIR", o->expected_dir, "The baseline tree")->required()->type_name("");
    cmd->add_option("ACTUAL_DIR", o->actual_dir, "The tree to check against it")->required()->type_name("");
    cmd->add_option("--report", o->report_dir, "The report folder: missing, empty or an earlier ovimar report's (see below)")
        ->required()
        ->type_name("DIR");
    add_gate_options(cmd, &o->gates, GATE_ALL | GATE_SIZE_CHANGE_FAILS | GATE_PIXEL_RULE);
    // Failing is already the default, so run_batch uses this flag only to refuse it together with
    // --allow-new. --fail-on-missing works the same way.
    cmd->add_flag("--fail-on-new", o->fail_on_new, "Fail when ACTUAL_DIR has an image EXPECTED_DIR lacks (the default)");
    cmd->add_flag("--allow-new", o->allow_new, "Pass images that only ACTUAL_DIR has");
    cmd->add_flag("--fail-on-missing", o->fail_on_missing,
                  "Fail when EXPECTED_DIR has an image ACTUAL_DIR lacks (the default)");
    cmd->add_flag("--allow-missing", o->allow_missing, "Pass images that only EXPECTED_DIR has");
    cmd->add_flag("--allow-empty", o->allow_empty, "Run even when ACTUAL_DIR holds no image or does not exist");
    // The returned pointer is kept because run_batch asks it whether the option was given, instead
    // of testing the file name for emptiness.
    o->masks_opt = cmd->add_option("--masks", o->masks,
                                   "Leave the rectangles of a JSON masks file out of the pixel gates (see man ovimar)")
                       ->type_name("FILE");
    cmd->add_flag("--exact-similarity", o->exact_similarity,
                  "Always make the exact similarity call (else the two-decimal figure, when it decides the gates)");
    cmd->add_flag("--perceptual", o->perceptual, "Also compute the perceptual similarity of each pair");
    add_max_pixels_option(cmd, &o->max_pixels, &o->max_pixels_opt);
    o->jobs_opt = cmd->add_option("-j,--jobs", o->jobs, "Worker processes (default: the processors available)")
                      ->type_name("N");
    o->timeout_opt = cmd->add_option("--timeout", o->timeout,
                                     "Seconds one item may take (default 300; 0: no limit); past it, its worker is "
                                     "killed and the item is an error")
                         ->type_name("SECONDS");
    o->shard_opt = cmd->add_option("--shard", o->shard, "Compare only shard I of N (1 <= I <= N), split by path")
                       ->type_name("I/N");
    o->junit_base_opt = cmd->add_option("--junit-attachment-base", o->junit_attachment_base,
                                        "Write junit.xml's attachment paths relative to DIR ('/': absolute)")
                            ->type_name("DIR");
    cmd->add_flag("--quiet", o->quiet, "No progress line on standard error");
    // Set on this subcommand, since the special name for --update belongs to it alone.
    cmd->formatter(std::make_shared<batch_formatter>());
    // A flag, so a bare --update never takes the next word; a scope comes only with '='.
    cmd->add_flag("-u{all},--update{all}", o->update,
                  "Accept the actual images as the baseline: --update (--update=all) for failed and new items, "
                  "--update=new for new ones only")
        ->type_name("[=SCOPE]");
    cmd->add_flag("--update-delete", o->update_delete,
                  "With --update: also remove missing items from EXPECTED_DIR, and the folders that leaves empty");
    std::string exts;
    // The array ends with a null pointer, which stops the loop. The help text is built from the
    // array itself, so it stays in step when an extension is added; the separator is left out
    // before the first one.
    for (const char *const *e = kImageExtensions; *e; e++) exts += std::string(exts.empty() ? "" : ", ") + "." + *e;
    cmd->footer(
        "Images are files named " + exts + " (any case), paired by relative path.\n"
        "An item is passed, failed (a gate failed), new (only in ACTUAL_DIR), missing (only in\n"
        "EXPECTED_DIR) or error (it could not be compared; the batch goes on). The gates are compare's.\n"
        "\n"
        "What fails by default, and what lets it pass:\n"
        "  a pixel differs          any measuring gate (--max-diff-pixels N, ...)\n"
        "  the sizes differ         --allow-size-change[=resize|pad] (default: --fail-on-size-change)\n"
        "  a new image              --allow-new           (default: --fail-on-new; --update accepts it)\n"
        "  a missing image          --allow-missing       (default: --fail-on-missing;\n"
        "                                                  --update --update-delete removes it)\n"
        "  ACTUAL_DIR has no image  --allow-empty         (otherwise exit status 2)\n"
        "The pixel rule (--threshold, --antialiasing) is compare's.\n"
        "--masks FILE: {\"version\":1,\"masks\":[{\"glob\":\"pages/**/*.png\",\"rects\":[{\"x\":0,\"y\":0,\n"
        "\"width\":10,\"height\":10}]}]}; * stays within a folder, ** crosses them; every match applies.\n"
        "The report folder gets report.json, junit.xml, index.html and images/ (expected, actual and\n"
        "difference images of failed, new and missing items); report.json is written last, and\n"
        "ovimar-manifest.json lists every file the report wrote. Only those are ever removed or\n"
        "replaced: a folder that holds other files and no manifest is refused.\n"
        "\n"
        "A link to a file is read as the file; a link to a folder, a broken link or a FIFO named like an\n"
        "image is an error item, and nothing under a skipped entry counts as missing for --update-delete.\n"
        "\n"
        "--update writes the baseline before the records, never through a link, through a temporary\n"
        "file renamed over the old one (its mode kept); accepted items are recorded as accepted and pass.\n"
        "\n"
        "Exit status: 0 every item passed or was accepted, 1 an item failed or is an error, 2 a usage\n"
        "error, a report that could not be written, or a baseline that could not be updated. With --update:\n"
        "0 once the baseline matches, 1 while an error item (or, without --allow-missing or\n"
        "--update-delete, a missing item) remains.");
    // Captures the shared pointer by value, so the options outlive this function. run_batch takes
    // them by const reference and leaves them unchanged.
    return {cmd, [o] { return run_batch(*o); }};
}

