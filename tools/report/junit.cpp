/*
 * Turns a batch report into the text of a JUnit XML document and works out the folder that its
 * attachment lines point into. The report is walked twice in sorted order: first to total the
 * items per top-level folder, because the suite elements carry those totals as attributes, then to
 * append a testcase to the suite it belongs to. The small text helpers build the messages from
 * what the item recorded. Names and error texts taken from the report pass through escaping before
 * they enter the document, so raw bytes cannot make the XML malformed.
 */
#include "report/junit.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include <pugixml.hpp>

#include "report/paths.h"

namespace {

// The null flag drops whether anything was escaped; the text alone goes into the XML.
std::string text(const std::string &s) { return escape_path(s, nullptr); }

// Shortest text of a number for messages (locale-independent).
std::string number_text(double d) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
    return std::string(buf, end);
}

std::string float_text(float f) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
    return std::string(buf, end);
}

// A percentage the library measured (a float widened to double) in its
// shortest form.
std::string measured_text(double v) {
    // A float widened to double would print its conversion digits: 0.1f becomes
    // 0.10000000149011612 as a double. When the value survives the round trip through float, the
    // float's shortest text is used, here 0.1. Other values, and non-finite ones, keep the
    // double's form.
    if (std::isfinite(v) && static_cast<double>(static_cast<float>(v)) == v) return float_text(static_cast<float>(v));
    return number_text(v);
}

std::string size_text(const std::optional<image_size> &size) {
    if (!size) return "none";
    return std::to_string(size->width) + "x" + std::to_string(size->height);
}

// Says why one gate failed, choosing the wording by the gate's name. The names must match the
// strings stored in gate_failure::gate; any other name falls through to the generic last line,
// which is also the only one that has to escape the name. The size gate takes its figures from the
// item, since its value and limit are just 1.
std::string failure_message(const batch_item &item, const gate_failure &f) {
    const std::string &g = f.gate;
    if (g == "max-diff-pixels")
        return g + ": " + number_text(f.value) + (f.value == 1 ? " pixel differs" : " pixels differ") +
               ", more than " + number_text(f.limit);
    if (g == "max-diff-ratio")
        return g + ": differing pixel ratio " + number_text(f.value) + ", more than " + number_text(f.limit);
    if (g == "min-similarity")
        return g + ": similarity " + measured_text(f.value) + ", less than " + number_text(f.limit);
    if (g == "min-perceptual")
        return g + ": perceptual similarity " + measured_text(f.value) + ", less than " + number_text(f.limit);
    if (g == "fail-on-size-change")
        return g + ": expected " + size_text(item.expected_size) + ", actual " + size_text(item.actual_size);
    if (g == "fail-on-new") return g + ": the image is new (not among the expected images)";
    if (g == "fail-on-missing") return g + ": the image is missing (not among the actual images)";
    return text(g) + ": " + number_text(f.value) + " against the limit " + number_text(f.limit);
}

// "3 regions, largest 64x18 at 812,340", or empty when the item has none.
std::string regions_text(const batch_item &item) {
    if (item.regions.empty()) return "";
    // The recorded total can exceed the listed regions, so the list's size is only the fallback.
    // The first entry is the largest because the regions are kept largest first.
    uint64_t total = item.regions_total ? *item.regions_total : item.regions.size();
    const diff_region &r = item.regions[0];
    return std::to_string(total) + (total == 1 ? " region" : " regions") + ", largest " + std::to_string(r.width) +
           "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," + std::to_string(r.y);
}

// Joins the figures an item has with ", " and leaves out the absent ones, except the two sizes,
// which are written as "none" when unknown. The result is therefore never empty.
std::string numbers_text(const batch_item &item) {
    std::string s;
    auto add = [&](const std::string &part) {
        if (!s.empty()) s += ", ";
        s += part;
    };
    // What the gates counted leads; the library's figures follow.
    if (item.counted_pixels) add("counted_pixels " + std::to_string(*item.counted_pixels));
    if (item.antialiased_pixels) add("antialiased_pixels " + std::to_string(*item.antialiased_pixels));
    if (item.similarity) add("similarity " + float_text(*item.similarity));
    if (item.different_pixels && item.total_pixels) {
        std::string part = std::to_string(*item.different_pixels) + " of " +
                           std::to_string(*item.total_pixels) + " pixels differ";
        // There is no ratio when the total is 0, and then the pixel counts stand alone.
        if (auto r = diff_ratio(item)) part += " (ratio " + number_text(*r) + ")";
        add(part);
    }
    if (item.perceptual) add("perceptual similarity " + float_text(*item.perceptual));
    add("expected size " + size_text(item.expected_size));
    add("actual size " + size_text(item.actual_size));
    return s;
}

class string_writer : public pugi::xml_writer {
public:
    std::string out;
    // Appends rather than assigns, because pugixml may deliver the document in several chunks.
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

// Seconds with millisecond precision, as JUnit readers expect ("0.012").
std::string seconds_text(double s) {
    // Negative, infinite and NaN times are written as 0.000.
    if (!std::isfinite(s) || s < 0) s = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

// The folder part of an item's path ("(root)" for an item at the top of the
// trees) and its file name.
std::string folder_of(const std::string &path) {
    // Splits at the last slash, while suite_of splits at the first: "a/b/c.png" has the folder
    // "a/b", the file name "c.png" and the suite "a".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("(root)") : path.substr(0, slash);
}
std::string file_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The suite an item is listed under: its top-level folder.
std::string suite_of(const std::string &path) {
    size_t slash = path.find('/');
    return slash == std::string::npos ? std::string("(root)") : path.substr(0, slash);
}

// Totals for one suite or for the whole run. The order of the tests in add matters: it must agree
// with the branches that write the testcase elements in report_junit_text, or the attributes would
// contradict the elements below them. Each item lands in at most one of errors, failures and
// skipped; a new item under a failing gate is a failure, and an accepted one is a plain pass.
struct counts {
    uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
    void add(const batch_item &item) {
        tests++;
        if (item_is_error(item)) errors++;
        else if (item_is_failure(item)) failures++;
        else if (!item.accepted && (item.status == "new" || item.status == "missing")) skipped++;
        // One NaN or infinite time would spoil the whole sum, so such times are left out.
        if (item.time && std::isfinite(*item.time) && *item.time > 0) time += *item.time;
    }
    void put(pugi::xml_node node) const {
        node.append_attribute("tests") = std::to_string(tests).c_str();
        node.append_attribute("failures") = std::to_string(failures).c_str();
        node.append_attribute("errors") = std::to_string(errors).c_str();
        node.append_attribute("skipped") = std::to_string(skipped).c_str();
        node.append_attribute("time") = seconds_text(time).c_str();
    }
};

// The attachment lines of an item's images in the report folder.
std::string attachments_text(const batch_report &report, const batch_item &item) {
    std::string out;
    for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image}) {
        if (!*image) continue;
        // The folder and the image name are escaped together after joining. Escaping decides over
        // the whole string whether '%' is written as %25, so escaping the parts separately could
        // mix both forms in one path.
        std::string path = report.junit_attachment_dir.empty() ? **image : join_path(report.junit_attachment_dir, **image);
        out += "[[ATTACHMENT|" + text(path) + "]]\n";
    }
    return out;
}

std::string accepted_note(const batch_item &item) {
    // This wording stands for any accepted item that was neither new nor missing. The measured
    // status is appended because acceptance leaves it unchanged.
    std::string note = "accepted: the baseline was replaced by the actual image";
    if (item.status == "new") note = "accepted: the actual image was added as the baseline";
    if (item.status == "missing") note = "accepted: the baseline was removed";
    return note + " (measured: " + text(item.status) + ")\n";
}

}  // namespace

std::string junit_attachment_dir(const std::string &report_dir, const std::optional<std::string> &base) {
    if (!base) return report_dir == "." || report_dir == "./" ? std::string() : report_dir;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Both resolved through links, without a trailing separator.
    auto resolved = [&](const std::string &dir) {
        // weakly_canonical accepts a path whose last parts do not exist yet. If it fails, the path
        // is normalised by its text alone, without following links. A trailing separator leaves an
        // empty file name, so "/w/out/" is cut back to "/w/out"; the has_relative_path test stops
        // the loop at the root.
        fs::path p = fs::weakly_canonical(fs::absolute(dir), ec);
        if (ec) p = fs::absolute(dir).lexically_normal();
        while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
        return p;
    };
    fs::path folder = resolved(report_dir);
    if (fs::path(*base) == "/") return folder.string();
    fs::path from = resolved(*base);
    // Purely textual, which works because both sides were resolved the same way: "/w/out" from
    // "/w" gives "out", and equal folders give ".", returned as empty so that no prefix is
    // written.
    std::string rel = folder.lexically_relative(from).string();
    return rel == "." ? std::string() : rel;
}

std::string report_junit_text(const batch_report &report) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    std::string name = "ovimar batch";
    if (report.shard_count > 1)
        name += " (shard " + std::to_string(report.shard_index) + "/" + std::to_string(report.shard_count) + ")";

    // One suite per top-level folder, in the order of their first items.
    std::vector<const batch_item *> items = sorted_items(report);
    // The map sorts its keys, so the order of first appearance is kept apart. For "a/1.png",
    // "b.png" and "c/2.png" it is "a", "(root)", "c", while the map would put "(root)" first.
    std::vector<std::string> order;
    std::map<std::string, counts> per_suite;
    counts all;
    for (const batch_item *item : items) {
        std::string folder = suite_of(item->path);
        // Must come before the next line, whose operator[] creates the entry and would make every
        // folder look already seen.
        if (!per_suite.count(folder)) order.push_back(folder);
        per_suite[folder].add(*item);
        all.add(*item);
    }

    auto suites = doc.append_child("testsuites");
    suites.append_attribute("name") = name.c_str();
    all.put(suites);
    // The nodes are light handles into doc, so they stay usable while children are added and must
    // not outlive it. The keys are the raw folder names; only the written attributes are escaped.
    std::map<std::string, pugi::xml_node> suite_nodes;
    for (const std::string &folder : order) {
        const counts &c = per_suite[folder];
        auto suite = suites.append_child("testsuite");
        suite.append_attribute("name") = text(folder).c_str();
        c.put(suite);
        auto props = suite.append_child("properties");
        auto prop = [&](const char *key, const std::string &value) {
            auto p = props.append_child("property");
            p.append_attribute("name") = key;
            p.append_attribute("value") = value.c_str();
        };
        prop("expected_dir", text(report.expected_dir));
        prop("actual_dir", text(report.actual_dir));
        // The anti-aliasing choice has an effect only under a threshold, so the two properties are
        // written together or not at all.
        if (report.options.threshold) {
            prop("threshold", number_text(*report.options.threshold));
            prop("antialiasing", report.options.ignore_antialiasing ? "ignore" : "count");
        }
        suite_nodes[folder] = suite;
    }

    for (const batch_item *item : items) {
        // The first pass created a suite for every value suite_of yields for these items, so this
        // lookup always finds a node.
        auto tc = suite_nodes[suite_of(item->path)].append_child("testcase");
        tc.append_attribute("classname") = text(folder_of(item->path)).c_str();
        tc.append_attribute("name") = text(file_of(item->path)).c_str();
        tc.append_attribute("file") = text(item->path).c_str();
        tc.append_attribute("time") = seconds_text(item->time ? *item->time : 0).c_str();
        std::string numbers = numbers_text(*item);
        std::string out;
        if (item_is_error(*item)) {
            auto e = tc.append_child("error");
            std::string message = item->error ? text(*item->error) : std::string("the images could not be compared");
            e.append_attribute("message") = message.c_str();
            e.append_attribute("type") = "error";
            e.text() = message.c_str();
        } else if (item_is_failure(*item)) {
            // The message attribute holds the gate failures on one line, joined by "; ", and the
            // body holds one per line followed by the figures. One failure with 12 differing
            // pixels against a limit of 0 reads "max-diff-pixels: 12 pixels differ, more than 0 (1
            // region, largest 4x3 at 10,20)".
            std::string message, body;
            for (const auto &f : item->failures) {
                std::string m = failure_message(*item, f);
                message += (message.empty() ? "" : "; ") + m;
                body += m + "\n";
            }
            // An item can have the failed status without any gate failure recorded.
            if (message.empty()) message = "the comparison failed";
            std::string where = regions_text(*item);
            if (!where.empty()) {
                message += " (" + where + ")";
                body += where + "\n";
            }
            body += numbers + "\n";
            auto e = tc.append_child("failure");
            e.append_attribute("message") = message.c_str();
            // The temporary string lives until the end of the statement, and pugixml copies the
            // value on assignment. With several failures, the first gate names the type.
            e.append_attribute("type") = item->failures.empty() ? "failed" : text(item->failures[0].gate).c_str();
            e.text() = body.c_str();
        } else if (!item->accepted && (item->status == "new" || item->status == "missing")) {
            auto e = tc.append_child("skipped");
            e.append_attribute("message") = item->status == "new"
                                                ? "new: no expected image to compare with"
                                                : "missing: no actual image to compare with";
        } else {
            // Only passing items put their figures in system-out; a failure carries them in its
            // body.
            if (item->accepted) out += accepted_note(*item);
            out += numbers + "\n";
        }
        // Attachments are added whatever the outcome, so an error or skipped item still shows the
        // images it has.
        out += attachments_text(report, *item);
        if (!out.empty()) tc.append_child("system-out").text() = out.c_str();
    }
    string_writer w;
    // The declaration node added at the start is the one written; pugixml adds its own only when
    // the document has none.
    doc.save(w, "  ", pugi::format_indent, pugi::encoding_utf8);
    return w.out;
}
