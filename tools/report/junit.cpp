#include "report/junit.h"

#include <charconv>
#include <cmath>

#include <pugixml.hpp>

#include "report/paths.h"

namespace {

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
    if (std::isfinite(v) && static_cast<double>(static_cast<float>(v)) == v) return float_text(static_cast<float>(v));
    return number_text(v);
}

std::string size_text(const std::optional<image_size> &size) {
    if (!size) return "none";
    return std::to_string(size->width) + "x" + std::to_string(size->height);
}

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

std::string numbers_text(const batch_item &item) {
    std::string s;
    auto add = [&](const std::string &part) {
        if (!s.empty()) s += ", ";
        s += part;
    };
    if (item.similarity) add("similarity " + float_text(*item.similarity));
    if (item.different_pixels && item.total_pixels) {
        std::string part = std::to_string(*item.different_pixels) + " of " +
                           std::to_string(*item.total_pixels) + " pixels differ";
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
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

}  // namespace

std::string report_junit_text(const batch_report &report) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    uint64_t failures = 0, errors = 0, skipped = 0;
    for (const auto &item : report.items) {
        if (item.status == "error") errors++;
        else if (item.accepted) continue;  // passed: its baseline now matches
        else if (item.status == "failed" || !item.failures.empty()) failures++;
        else if (item.status == "new" || item.status == "missing") skipped++;
    }
    std::string name = "ovimar batch";
    if (report.shard_count > 1)
        name += " (shard " + std::to_string(report.shard_index) + "/" + std::to_string(report.shard_count) + ")";
    std::string tests = std::to_string(report.items.size());

    auto suites = doc.append_child("testsuites");
    suites.append_attribute("name") = name.c_str();
    suites.append_attribute("tests") = tests.c_str();
    suites.append_attribute("failures") = std::to_string(failures).c_str();
    suites.append_attribute("errors") = std::to_string(errors).c_str();
    suites.append_attribute("skipped") = std::to_string(skipped).c_str();
    auto suite = suites.append_child("testsuite");
    suite.append_attribute("name") = name.c_str();
    suite.append_attribute("tests") = tests.c_str();
    suite.append_attribute("failures") = std::to_string(failures).c_str();
    suite.append_attribute("errors") = std::to_string(errors).c_str();
    suite.append_attribute("skipped") = std::to_string(skipped).c_str();
    auto props = suite.append_child("properties");
    auto prop = [&](const char *key, const std::string &value) {
        auto p = props.append_child("property");
        p.append_attribute("name") = key;
        p.append_attribute("value") = value.c_str();
    };
    prop("expected_dir", text(report.expected_dir));
    prop("actual_dir", text(report.actual_dir));

    for (const batch_item *item : sorted_items(report)) {
        auto tc = suite.append_child("testcase");
        tc.append_attribute("classname") = "ovimar.batch";
        tc.append_attribute("name") = escape_path(item->path, nullptr).c_str();
        std::string numbers = numbers_text(*item);
        if (item->status == "error") {
            auto e = tc.append_child("error");
            std::string message = item->error ? text(*item->error) : std::string("the images could not be compared");
            e.append_attribute("message") = message.c_str();
            e.append_attribute("type") = "error";
            e.text() = message.c_str();
        } else if (item->accepted) {
            std::string note = item->status == "missing"
                                   ? "accepted: the baseline of this missing image was removed\n"
                                   : "accepted: the actual image was written over the baseline (" + item->status + " before)\n";
            for (const auto &f : item->failures) note += failure_message(*item, f) + "\n";
            auto out = tc.append_child("system-out");
            out.text() = (note + numbers).c_str();
        } else if (item->status == "failed" || !item->failures.empty()) {
            std::string message, body;
            for (const auto &f : item->failures) {
                std::string m = failure_message(*item, f);
                message += (message.empty() ? "" : "; ") + m;
                body += m + "\n";
            }
            if (message.empty()) message = "the comparison failed";
            body += numbers + "\n";
            auto e = tc.append_child("failure");
            e.append_attribute("message") = message.c_str();
            e.append_attribute("type") = item->failures.empty() ? "failed" : text(item->failures[0].gate).c_str();
            e.text() = body.c_str();
        } else if (item->status == "new" || item->status == "missing") {
            auto e = tc.append_child("skipped");
            e.append_attribute("message") = item->status == "new"
                                                ? "new: no expected image to compare with"
                                                : "missing: no actual image to compare with";
        } else {
            auto out = tc.append_child("system-out");
            out.text() = numbers.c_str();
        }
    }
    string_writer w;
    doc.save(w, "  ", pugi::format_indent, pugi::encoding_utf8);
    return w.out;
}
