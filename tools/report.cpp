// The batch report writer and reader. See report.h for the contract and the
// README for the layout of report.json.
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "report_template.h"

#ifndef OVIMAR_VERSION_STRING
#error "OVIMAR_VERSION_STRING must be defined by the build"
#endif

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const char *const kFormat = "ovimar-batch-report";
// Written into report.json; the reader refuses any other number, so a change here makes existing
// reports unreadable.
const int kFormatVersion = 1;
// Marks the spot in the page template where report_html_text puts the JSON.
const char *const kPlaceholder = "@OVIMAR_REPORT_JSON@";

// ---- names ------------------------------------------------------------------

// Length of the valid, XML-representable UTF-8 character at s[i], or 0 when
// the byte there must be escaped.
size_t good_char_length(const unsigned char *s, size_t n, size_t i) {
    unsigned char c = s[i];
    // The range check on i + k comes first, so a sequence cut off by the end of the string counts
    // as bad and nothing past the end is read.
    auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
    };
    // Control characters, including tab and newline, are escaped, though XML would allow a few of
    // them; 0x7F passes.
    if (c < 0x80) return c >= 0x20 ? 1 : 0;
    // 0xC0 and 0xC1 could only start overlong forms. They and stray continuation bytes fall
    // through to the final return 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a character under U+0800.
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;  // no surrogates
    if (c >= 0xE1 && c <= 0xEF) {
        if (!(cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF))) return 0;
        if (c == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    // After 0xF0 a second byte below 0x90 would be overlong, encoding a character under U+10000.
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    // A second byte above 0x8F would go past U+10FFFF, the last Unicode character.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// A '%' alone does not count here, so "50%.png" is kept as it is. Whether a '%' in a name starts
// an escape is therefore known only from the flag stored beside it.
bool needs_escaping(const std::string &raw) {
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    for (size_t i = 0; i < raw.size();) {
        size_t len = good_char_length(s, raw.size(), i);
        if (len == 0) return true;
        i += len;
    }
    return false;
}

// Escapes every byte that needs it, and '%', unconditionally.
std::string escape_all(const std::string &raw) {
    static const char hex[] = "0123456789ABCDEF";
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    std::string out;
    out.reserve(raw.size() + 8);
    for (size_t i = 0; i < raw.size();) {
        size_t len = good_char_length(s, raw.size(), i);
        // '%' is escaped too, so that unescape_path can tell it from the start of an escape: "a%"
        // followed by a newline becomes "a%25%0A". A bad byte advances by one only, so whatever
        // follows it is examined afresh.
        if (len == 0 || s[i] == '%') {
            out += '%';
            out += hex[s[i] >> 4];
            out += hex[s[i] & 15];
            i += 1;
        } else {
            out.append(raw, i, len);
            i += len;
        }
    }
    return out;
}

// Takes both letter cases, although escape_all writes capitals; -1 means that the character is no
// hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// ---- numbers ----------------------------------------------------------------

// A float as the double that prints as its shortest decimal form, so that
// 99.2f is written 99.2 and still reads back as 99.2f.
double float_as_double(float f) {
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same float; 64
    // bytes are ample for them.
    auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
    double d = 0;
    std::from_chars(buf, end, d);
    // The decimal is rounded once to double and once more to float, so the round trip is checked.
    // The plainly widened float is the fallback, since it narrows back exactly.
    return static_cast<float>(d) == f ? d : static_cast<double>(f);
}

json float_json(float f) {
    // JSON has no notation for infinity or NaN, so they are written as null.
    if (!std::isfinite(f)) return nullptr;
    return float_as_double(f);
}

json double_json(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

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
    // A value that survives the trip through float is printed with a float's digits: 99.2f widened
    // is about 99.199997, and this gives "99.2". Other doubles keep their own shortest form.
    if (std::isfinite(v) && static_cast<double>(static_cast<float>(v)) == v) return float_text(static_cast<float>(v));
    return number_text(v);
}

// Gates whose limit and value are counts or yes/no numbers, so that gate_number can write them as
// JSON integers.
bool integer_gate(const std::string &gate) {
    return gate == "max-diff-pixels" || gate == "fail-on-size-change" || gate == "fail-on-new" ||
           gate == "fail-on-missing";
}

bool float_measure_gate(const std::string &gate) {
    return gate == "min-similarity" || gate == "min-perceptual";
}

// Picks the JSON form of a gate's limit or value. measured is true for the value, which may have
// been a float, and false for the limit, which keeps its own double.
json gate_number(const std::string &gate, double v, bool measured) {
    if (!std::isfinite(v)) return nullptr;
    // Makes a count read 12 and not 12.0. The bound is 2 to the power 53, below which a double
    // holds whole numbers exactly; it also keeps the cast in range. Negative or fractional values
    // fall through and are written as doubles.
    if (integer_gate(gate) && v >= 0 && v < 9007199254740992.0 && v == std::floor(v))
        return static_cast<uint64_t>(v);
    if (measured && float_measure_gate(gate) && static_cast<double>(static_cast<float>(v)) == v)
        return float_as_double(static_cast<float>(v));
    return v;
}

// ---- the record ---------------------------------------------------------------

std::vector<const batch_item *> sorted_items(const batch_report &report) {
    std::vector<const batch_item *> items;
    items.reserve(report.items.size());
    for (const auto &item : report.items) items.push_back(&item);
    // Sorts pointers into report.items, so the report must outlive the result and its items must
    // not move meanwhile. Paths compare byte by byte, without regard to the locale, and items with
    // equal paths keep their order.
    std::stable_sort(items.begin(), items.end(),
                     [](const batch_item *a, const batch_item *b) { return a->path < b->path; });
    return items;
}

// Whether an item's names are written escaped: when any of them needs it,
// all of them are, so one flag says how to read them back.
bool item_escaped(const batch_item &item) {
    if (needs_escaping(item.path)) return true;
    // p points to an optional, hence the two steps: *p tests whether the name is there, **p is the
    // string.
    for (const auto *p : {&item.expected_image, &item.actual_image, &item.diff_image})
        if (*p && needs_escaping(**p)) return true;
    return false;
}

json size_json(const std::optional<image_size> &size) {
    if (!size) return nullptr;
    return json::array({size->width, size->height});
}

json name_json(const std::optional<std::string> &name, bool escaped) {
    if (!name) return nullptr;
    // escape_all and not escape_path: once the item's flag is set, even a name that needs no
    // escaping must have its '%' escaped. Beside a path with a newline, the diff image "50%.png"
    // is written "50%25.png"; left alone, it would fail to unescape.
    return escaped ? escape_all(*name) : *name;
}

// For texts stored without a flag, such as folders and messages. It makes them fit for JSON and
// XML; a second pass changes nothing, because the result holds no byte that needs escaping.
std::string text(const std::string &s) { return escape_path(s, nullptr); }

std::optional<double> diff_ratio(const batch_item &item) {
    // No ratio without both counts, and none for a total of zero, which would mean dividing by
    // zero.
    if (!item.different_pixels || !item.total_pixels || *item.total_pixels == 0) return std::nullopt;
    return static_cast<double>(*item.different_pixels) / static_cast<double>(*item.total_pixels);
}

json item_json(const batch_item &item) {
    // Decided once for the path and the three image names, since the reader has a single flag for
    // all four.
    bool escaped = item_escaped(item);
    json j;
    j["path"] = escaped ? escape_all(item.path) : item.path;
    j["path_escaped"] = escaped;
    j["status"] = item.status;
    // Absent figures are written as null and not left out, because the reader looks every key up
    // with at(), which throws when a key is missing.
    j["similarity"] = item.similarity ? float_json(*item.similarity) : json(nullptr);
    j["different_pixels"] = item.different_pixels ? json(*item.different_pixels) : json(nullptr);
    j["total_pixels"] = item.total_pixels ? json(*item.total_pixels) : json(nullptr);
    auto ratio = diff_ratio(item);
    j["diff_ratio"] = ratio ? double_json(*ratio) : json(nullptr);
    j["perceptual"] = item.perceptual ? float_json(*item.perceptual) : json(nullptr);
    j["expected_size"] = size_json(item.expected_size);
    j["actual_size"] = size_json(item.actual_size);
    json failures = json::array();
    for (const auto &f : item.failures) {
        json fj;
        fj["gate"] = text(f.gate);
        fj["limit"] = gate_number(f.gate, f.limit, false);
        fj["value"] = gate_number(f.gate, f.value, true);
        failures.push_back(std::move(fj));
    }
    j["failures"] = std::move(failures);
    j["expected_image"] = name_json(item.expected_image, escaped);
    j["actual_image"] = name_json(item.actual_image, escaped);
    j["diff_image"] = name_json(item.diff_image, escaped);
    j["error"] = item.error ? json(text(*item.error)) : json(nullptr);
    return j;
}

// Item counts by status. "fresh" holds the status "new", which is a keyword in C++.
struct totals {
    uint64_t items = 0, passed = 0, failed = 0, fresh = 0, missing = 0, error = 0;
};

totals count(const batch_report &report) {
    totals t;
    for (const auto &item : report.items) {
        t.items++;
        if (item.status == "passed") t.passed++;
        else if (item.status == "failed") t.failed++;
        else if (item.status == "new") t.fresh++;
        else if (item.status == "missing") t.missing++;
        else t.error++;  // an unknown status is never counted as a pass
    }
    return t;
}

std::string version_of(const batch_report &report) {
    // A report that already carries a version, as one from read_report may, keeps it; an empty
    // field takes this build's version.
    return report.ovimar_version.empty() ? std::string(OVIMAR_VERSION_STRING) : report.ovimar_version;
}

// ---- files ----------------------------------------------------------------------

std::string join(const std::string &dir, const std::string &name) {
    // An empty dir gives the bare name, which is relative to the working directory; a trailing
    // slash is not doubled.
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string in_quotes(const std::string &path) { return "'" + text(path) + "'"; }

// Returns false so that callers can set the message and leave in one statement; error may be null.
bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

bool write_all(int fd, const std::string &content) {
    const char *p = content.data();
    size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
        // Empty content makes no call and succeeds.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // A signal that arrives before anything was written is no failure; the same bytes are
            // tried again.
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
    std::string final_path = join(dir, name);
    // The temporary file is in the same folder because rename cannot cross file systems. The
    // process id keeps the names of processes running at the same time apart.
    std::string tmp = join(dir, "." + name + "." + std::to_string(::getpid()) + ".tmp");
    // O_EXCL makes open fail on an existing name, a symbolic link included, so nothing already
    // there is written through. The mode is still narrowed by the umask.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {  // left by an earlier process with the same id
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return fail(error, "cannot write " + in_quotes(tmp) + ": " + std::strerror(errno));
    // The data is synced before the rename, so that after a crash the final name should not stand
    // for a file whose contents never reached the disk.
    bool ok = write_all(fd, content) && ::fsync(fd) == 0;
    // close may overwrite errno, so the cause of a failed write or sync is saved first.
    int saved = errno;
    // close can be the first call to report a write error, so it counts as well, unless an earlier
    // error is already to be reported.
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
        // Uses the saved number, as unlink may have changed errno by now.
        return fail(error, "cannot write " + in_quotes(final_path) + ": " + std::strerror(saved));
    }
    return true;
}

// ---- junit.xml --------------------------------------------------------------------

std::string size_text(const std::optional<image_size> &size) {
    if (!size) return "none";
    return std::to_string(size->width) + "x" + std::to_string(size->height);
}

// Words one failed gate for junit.xml. A max-diff-pixels failure with value 12 and limit 10 reads
// "max-diff-pixels: 12 pixels differ, more than 10". Measured similarities go through
// measured_text, limits through number_text.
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
    // The fallback for other gate names, which read_report accepts; such a name may hold any
    // bytes, so it is escaped.
    return text(g) + ": " + number_text(f.value) + " against the limit " + number_text(f.limit);
}

// Joins the figures an item has into one line, for example "similarity 99.2, 120 of 10000 pixels
// differ (ratio 0.012), expected size 100x100, actual size 100x100". The sizes are added even when
// unknown, as "none", so the line is never empty.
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

// Collects what pugixml writes into a string; the document may arrive in several pieces, so write
// appends.
class string_writer : public pugi::xml_writer {
public:
    std::string out;
    void write(const void *data, size_t size) override { out.append(static_cast<const char *>(data), size); }
};

}  // namespace

// ---- the interface ------------------------------------------------------------------

std::string escape_path(const std::string &raw, bool *escaped) {
    // The flag has to travel with the result: "50%25" may be a raw name or the escaped form of
    // "50%", and the text alone does not tell which.
    bool any = needs_escaping(raw);
    if (escaped) *escaped = any;
    return any ? escape_all(raw) : raw;
}

// The reverse of escape_all, for texts known to be escaped. The result is built aside, so *raw is
// untouched when an escape is malformed.
bool unescape_path(const std::string &text, std::string *raw) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" the '%' is at 1 and the size is 3, so 3 >= 3 and the
        // text is refused.
        if (i + 2 >= text.size()) return false;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "%41" gives 4 * 16 + 1 = 65, the letter A.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *raw = std::move(out);
    return true;
}

// New and missing images are fine unless a gate recorded a failure for them. A report without
// items is ok.
bool report_ok(const batch_report &report) {
    for (const auto &item : report.items) {
        if (item.status != "passed" && item.status != "new" && item.status != "missing") return false;
        if (!item.failures.empty()) return false;
    }
    return true;
}

// Builds the text of report.json. Keys appear in the order they are set here, since json is
// nlohmann's ordered type, and items are sorted, so the order in which they were gathered matters
// only for equal paths. dump throws on invalid UTF-8, which write_report catches.
std::string report_json_text(const batch_report &report) {
    json j;
    j["format"] = kFormat;
    j["version"] = kFormatVersion;
    j["ovimar_version"] = text(version_of(report));
    j["expected_dir"] = text(report.expected_dir);
    j["actual_dir"] = text(report.actual_dir);
    j["shard"] = json{{"index", report.shard_index}, {"count", report.shard_count}};
    const batch_gates &g = report.gates;
    json gates;
    gates["max_diff_pixels"] = g.max_diff_pixels ? json(*g.max_diff_pixels) : json(nullptr);
    gates["max_diff_ratio"] = g.max_diff_ratio ? double_json(*g.max_diff_ratio) : json(nullptr);
    gates["min_similarity"] = g.min_similarity ? double_json(*g.min_similarity) : json(nullptr);
    gates["min_perceptual"] = g.min_perceptual ? double_json(*g.min_perceptual) : json(nullptr);
    gates["fail_on_size_change"] = g.fail_on_size_change;
    gates["fail_on_new"] = g.fail_on_new;
    gates["fail_on_missing"] = g.fail_on_missing;
    j["gates"] = std::move(gates);
    totals t = count(report);
    j["totals"] = json{{"items", t.items}, {"passed", t.passed}, {"failed", t.failed},
                       {"new", t.fresh},   {"missing", t.missing}, {"error", t.error}};
    j["ok"] = report_ok(report);
    json items = json::array();
    for (const batch_item *item : sorted_items(report)) items.push_back(item_json(*item));
    j["items"] = std::move(items);
    return j.dump(2) + "\n";
}

std::string report_junit_text(const batch_report &report) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    // These tests must stay in the same order as those in the test case loop below, or the counts
    // would not match the elements written. A new image with a failed gate, for example, is a
    // failure and not skipped.
    uint64_t failures = 0, errors = 0, skipped = 0;
    for (const auto &item : report.items) {
        if (item.status == "error") errors++;
        else if (item.status == "failed" || !item.failures.empty()) failures++;
        else if (item.status == "new" || item.status == "missing") skipped++;
    }
    std::string name = "ovimar batch";
    // The name tells the shards' reports apart; an unsharded run keeps the plain name.
    if (report.shard_count > 1)
        name += " (shard " + std::to_string(report.shard_index) + "/" + std::to_string(report.shard_count) + ")";
    std::string tests = std::to_string(report.items.size());

    auto suites = doc.append_child("testsuites");
    suites.append_attribute("name") = name.c_str();
    suites.append_attribute("tests") = tests.c_str();
    // pugixml copies the text on assignment, so the temporary string may go away after the
    // statement.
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
    // Adds one name and value pair to the suite's properties.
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
        // Uses the same escaping rule as the JSON, since an XML attribute cannot carry arbitrary
        // bytes either.
        tc.append_attribute("name") = escape_path(item->path, nullptr).c_str();
        std::string numbers = numbers_text(*item);
        if (item->status == "error") {
            auto e = tc.append_child("error");
            std::string message = item->error ? text(*item->error) : std::string("the images could not be compared");
            e.append_attribute("message") = message.c_str();
            e.append_attribute("type") = "error";
            e.text() = message.c_str();
        } else if (item->status == "failed" || !item->failures.empty()) {
            // The message attribute joins the failures on one line with "; ", while the body gives
            // them a line each and ends with the item's figures.
            std::string message, body;
            for (const auto &f : item->failures) {
                std::string m = failure_message(*item, f);
                message += (message.empty() ? "" : "; ") + m;
                body += m + "\n";
            }
            // An item may have the status "failed" without naming a gate; the message must not be
            // empty then.
            if (message.empty()) message = "the comparison failed";
            body += numbers + "\n";
            auto e = tc.append_child("failure");
            e.append_attribute("message") = message.c_str();
            // With several failed gates, the first one gives the type.
            e.append_attribute("type") = item->failures.empty() ? "failed" : text(item->failures[0].gate).c_str();
            e.text() = body.c_str();
        } else if (item->status == "new" || item->status == "missing") {
            auto e = tc.append_child("skipped");
            e.append_attribute("message") = item->status == "new"
                                                ? "new: no expected image to compare with"
                                                : "missing: no actual image to compare with";
        } else {
            // An item that gets no error, failure or skipped element still records its figures, as
            // plain output.
            auto out = tc.append_child("system-out");
            out.text() = numbers.c_str();
        }
    }
    string_writer w;
    doc.save(w, "  ", pugi::format_indent, pugi::encoding_utf8);
    return w.out;
}

// Puts the JSON into the page template, which makes the page self-contained as to its data. *html
// is set only on success.
bool report_html_text(const std::string &json_text, std::string *html, std::string *error) {
    // The template is a byte array with a separate size, so no terminating zero is needed.
    std::string page(reinterpret_cast<const char *>(ovimar_report_template), ovimar_report_template_size);
    size_t at = page.find(kPlaceholder);
    // A second placeholder would stay in the page unreplaced, so it is refused just like a missing
    // one.
    if (at == std::string::npos || page.find(kPlaceholder, at + 1) != std::string::npos)
        return fail(error, "the report page template must hold its placeholder exactly once");
    // Inside the <script> block: '<' as \u003c, so neither "</script" nor
    // "<!--" can end it. In JSON '<' only occurs inside strings, where the
    // escape reads back as the same character.
    std::string data;
    data.reserve(json_text.size() + 64);
    for (char c : json_text) {
        if (c == '<') data += "\\u003c";
        else data += c;
    }
    // Drops the newline that report_json_text puts at the end.
    if (!data.empty() && data.back() == '\n') data.pop_back();
    page.replace(at, std::strlen(kPlaceholder), data);
    *html = std::move(page);
    return true;
}

bool remove_previous_report(const std::string &dir, std::string *error) {
    // report.json goes first here and is written last by write_report. As long as one process at a
    // time uses the folder, finding it there means that the other two files belong to it.
    for (const char *name : {"report.json", "junit.xml", "index.html"}) {
        std::string path = join(dir, name);
        // A file that does not exist, or whose folder is no folder, leaves nothing to remove and
        // is no error.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
            return fail(error, "cannot remove the previous report " + in_quotes(path) + ": " + std::strerror(errno));
    }
    return true;
}

// Writes the three files of a report into dir, creating the folder if needed. The texts are all
// formatted before the first file is written, so a formatting error leaves no partial report.
bool write_report(const std::string &dir, const batch_report &report, std::string *error) {
    std::error_code ec;
    // An existing folder is not an error.
    fs::create_directories(dir, ec);
    if (ec) return fail(error, "cannot create the report folder " + in_quotes(dir) + ": " + ec.message());
    // Done before formatting, so that if a later step fails, no earlier report is left to be taken
    // for this run's.
    if (!remove_previous_report(dir, error)) return false;
    std::string json_text, junit, html;
    // dump throws on strings that are not valid UTF-8; the exception becomes an ordinary error
    // message here.
    try {
        json_text = report_json_text(report);
        junit = report_junit_text(report);
    } catch (const std::exception &e) {
        return fail(error, std::string("cannot format the report: ") + e.what());
    }
    if (!report_html_text(json_text, &html, error)) return false;
    // && stops at the first failure, so report.json appears only after the other two files are in
    // place.
    return write_file_atomically(dir, "junit.xml", junit, error) &&
           write_file_atomically(dir, "index.html", html, error) &&
           write_file_atomically(dir, "report.json", json_text, error);
}

// ---- reading ---------------------------------------------------------------------------

namespace {

// Checks and converts the parsed JSON. Its methods return false after noting a problem; a missing
// key makes at() throw instead, which read_report catches. The opt_ methods take null for an
// absent value: they succeed and leave *out alone.
struct reader {
    std::string problem;

    bool bad(const std::string &what) {
        // The first problem is kept, since it is the one closest to the cause.
        if (problem.empty()) problem = what;
        return false;
    }
    bool opt_double(const json &j, const char *key, std::optional<double> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        if (!v.is_number()) return bad(std::string("\"") + key + "\" is not a number");
        *out = v.get<double>();
        return true;
    }
    // A float written in its shortest form reads back as the same float.
    bool opt_float(const json &j, const char *key, std::optional<float> *out) {
        std::optional<double> d;
        if (!opt_double(j, key, &d)) return false;
        // Narrowing is exact for figures this writer made, as float_as_double has checked that
        // they narrow back.
        if (d) *out = static_cast<float>(*d);
        return true;
    }
    bool opt_count(const json &j, const char *key, std::optional<uint64_t> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        // The parser stores whole numbers without a minus sign as unsigned, so -1 and 3.0 are both
        // refused.
        if (!v.is_number_unsigned()) return bad(std::string("\"") + key + "\" is not a count");
        *out = v.get<uint64_t>();
        return true;
    }
    bool opt_size(const json &j, const char *key, std::optional<image_size> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        // The size is tested before the elements are touched, so v[0] and v[1] exist.
        if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
            return bad(std::string("\"") + key + "\" is not [width, height]");
        *out = image_size{v[0].get<int>(), v[1].get<int>()};
        return true;
    }
    bool opt_name(const json &j, const char *key, bool escaped, std::optional<std::string> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        if (!v.is_string()) return bad(std::string("\"") + key + "\" is not a string");
        // An unescaped name is taken as it stands, with any '%' in it; otherwise the decoded bytes
        // replace this copy.
        std::string raw = v.get<std::string>();
        if (escaped && !unescape_path(v.get<std::string>(), &raw))
            return bad(std::string("\"") + key + "\" has a malformed %XX escape");
        *out = raw;
        return true;
    }
    bool flag(const json &j, const char *key, bool *out) {
        const json &v = j.at(key);
        if (!v.is_boolean()) return bad(std::string("\"") + key + "\" is not true or false");
        *out = v.get<bool>();
        return true;
    }

    // Reads one item in the layout item_json writes. On failure *item may be partly filled, so the
    // caller drops it.
    bool item(const json &j, batch_item *item) {
        if (!j.is_object()) return bad("an item is not an object");
        bool escaped = false;
        // Read first, because the path and image names below cannot be decoded without it.
        if (!flag(j, "path_escaped", &escaped)) return false;
        std::optional<std::string> path;
        if (!opt_name(j, "path", escaped, &path)) return false;
        // opt_name accepts null, which suits the images but not the path.
        if (!path) return bad("an item has no path");
        item->path = *path;
        const json &status = j.at("status");
        if (!status.is_string()) return bad("an item's status is not a string");
        item->status = status.get<std::string>();
        // Accepts just the five known statuses, since the counting and the JUnit text depend on
        // the exact words.
        if (item->status != "passed" && item->status != "failed" && item->status != "new" &&
            item->status != "missing" && item->status != "error")
            return bad("unknown status \"" + item->status + "\"");
        // The first failing field ends the chain. "error" is read with escaped false, as the
        // path_escaped flag does not cover it.
        if (!opt_float(j, "similarity", &item->similarity) ||
            !opt_count(j, "different_pixels", &item->different_pixels) ||
            !opt_count(j, "total_pixels", &item->total_pixels) ||
            !opt_float(j, "perceptual", &item->perceptual) ||
            !opt_size(j, "expected_size", &item->expected_size) ||
            !opt_size(j, "actual_size", &item->actual_size) ||
            !opt_name(j, "expected_image", escaped, &item->expected_image) ||
            !opt_name(j, "actual_image", escaped, &item->actual_image) ||
            !opt_name(j, "diff_image", escaped, &item->diff_image) ||
            !opt_name(j, "error", false, &item->error))
            return false;
        const json &failures = j.at("failures");
        if (!failures.is_array()) return bad("\"failures\" is not a list");
        for (const json &f : failures) {
            // All three members are checked before any is converted.
            if (!f.is_object() || !f.at("gate").is_string() || !f.at("limit").is_number() ||
                !f.at("value").is_number())
                return bad("a gate failure is not {gate, limit, value}");
            item->failures.push_back({f.at("gate").get<std::string>(), f.at("limit").get<double>(),
                                      f.at("value").get<double>()});
        }
        return true;
    }

    // Reads the whole document into *r, from the format marks through the shard and gates to the
    // items.
    bool report(const json &j, batch_report *r) {
        // contains is tested before at, so that some other JSON object is reported as no batch
        // report and not as one lacking a key.
        if (!j.is_object() || !j.contains("format") || j.at("format") != kFormat)
            return bad("not an ovimar batch report");
        // Checked before the other fields, whose layout is only known for this version.
        if (j.at("version") != kFormatVersion)
            return bad("report format version " + j.at("version").dump() + ", this ovimar reads version " +
                       std::to_string(kFormatVersion));
        for (const char *key : {"ovimar_version", "expected_dir", "actual_dir"})
            if (!j.at(key).is_string()) return bad(std::string("\"") + key + "\" is not a string");
        r->ovimar_version = j.at("ovimar_version").get<std::string>();
        r->expected_dir = j.at("expected_dir").get<std::string>();
        r->actual_dir = j.at("actual_dir").get<std::string>();
        const json &shard = j.at("shard");
        if (!shard.at("index").is_number_integer() || !shard.at("count").is_number_integer())
            return bad("\"shard\" is not {index, count}");
        r->shard_index = shard.at("index").get<int>();
        r->shard_count = shard.at("count").get<int>();
        // Shards count from 1: 1/1 and 4/4 are accepted, 0/4 and 5/4 are not.
        if (r->shard_count < 1 || r->shard_index < 1 || r->shard_index > r->shard_count)
            return bad("shard " + std::to_string(r->shard_index) + "/" + std::to_string(r->shard_count) +
                       " is out of range");
        const json &g = j.at("gates");
        if (!opt_count(g, "max_diff_pixels", &r->gates.max_diff_pixels) ||
            !opt_double(g, "max_diff_ratio", &r->gates.max_diff_ratio) ||
            !opt_double(g, "min_similarity", &r->gates.min_similarity) ||
            !opt_double(g, "min_perceptual", &r->gates.min_perceptual) ||
            !flag(g, "fail_on_size_change", &r->gates.fail_on_size_change) ||
            !flag(g, "fail_on_new", &r->gates.fail_on_new) ||
            !flag(g, "fail_on_missing", &r->gates.fail_on_missing))
            return false;
        const json &items = j.at("items");
        if (!items.is_array()) return bad("\"items\" is not a list");
        for (const json &ij : items) {
            batch_item item;
            // this-> is needed because the local variable item hides the method of that name.
            if (!this->item(ij, &item)) return false;
            r->items.push_back(std::move(item));
        }
        return true;
    }
};

}  // namespace

// Loads DIR/report.json. Everything is read into a local report, so *report stays unchanged when
// false is returned.
bool read_report(const std::string &dir, batch_report *report, std::string *error) {
    std::string path = join(dir, "report.json");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot read " + in_quotes(path) + ": " + std::strerror(errno));
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail(error, "cannot read " + in_quotes(path) + ": " + std::strerror(errno));
    batch_report r;
    reader rd;
    try {
        // Throws on malformed JSON, just as at() does on a missing key inside rd.report; the
        // handler below covers both.
        json j = json::parse(buf.str());
        if (!rd.report(j, &r)) return fail(error, in_quotes(path) + ": " + rd.problem);
    } catch (const json::exception &e) {
        // nlohmann's own texts name the JSON position or the missing key.
        return fail(error, in_quotes(path) + ": not a valid report (" + e.what() + ")");
    }
    *report = std::move(r);
    return true;
}
