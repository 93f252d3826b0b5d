// report.json: the record written as JSON, and read back for merging
// shard reports. See the README for its layout.
#include "report/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "report/bounded_file.h"
#include "report/paths.h"

using json = nlohmann::ordered_json;

namespace {

// The reader refuses a record whose "format" is not exactly this text, so changing it makes the
// reports already written unreadable.
const char *const kFormat = "ovimar-batch-report";
// Version 2 added the pixel rule (options threshold, antialiasing and
// size_change_canvas) and the items' counted_pixels and antialiased_pixels:
// under a threshold a failed item's different_pixels can be 0, which a
// reader of version 1 would misread. Version 1 reports are still read.
const int kFormatVersion = 2;
// Keys that version 1 lacks, such as counted_pixels, must stay optional in the reader for as long
// as this is 1; a plain at() on one would throw for such a report.
const int kOldestFormatVersion = 1;

// A float as the double that prints as its shortest decimal form, so that
// 99.2f is written 99.2 and still reads back as 99.2f.
double float_as_double(float f) {
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same float:
    // 99.2f becomes 99.2, where a plain cast to double would print as 99.19999694824219.
    auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
    double d = 0;
    std::from_chars(buf, end, d);
    // Going through a double rounds twice, which might land on a neighbouring float; if it does,
    // the plain widening is used, exact but with more digits.
    return static_cast<float>(d) == f ? d : static_cast<double>(f);
}

// JSON has no NaN or infinity, so a non-finite value is written as null and reads back as no
// value.
json float_json(float f) {
    if (!std::isfinite(f)) return nullptr;
    return float_as_double(f);
}

json double_json(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

// Gates whose limit and value may be written as whole numbers. A gate on neither this list nor the
// next is still written, but as a plain double: 5.0 and not 5.
bool integer_gate(const std::string &gate) {
    return gate == "max-diff-pixels" || gate == "fail-on-size-change" || gate == "fail-on-new" ||
           gate == "fail-on-missing";
}

// Gates whose measured value began as a float. item_json writes similarity and perceptual through
// float_json, and the value in a gate failure has to print the same way.
bool float_measure_gate(const std::string &gate) {
    return gate == "min-similarity" || gate == "min-perceptual";
}

// Picks the JSON form of a gate's limit or measured value. A max-diff-pixels limit of 5.0 is
// written 5. A measured min-similarity of 99.19999694824219, which is 99.2f widened, is written
// 99.2 like the item's own similarity. A limit has measured false, so it skips that step and is
// written as the double it is.
json gate_number(const std::string &gate, double v, bool measured) {
    if (!std::isfinite(v)) return nullptr;
    // Below 2^53 a double holds each whole number exactly. The bounds also keep the cast to
    // uint64_t defined, which it is not for -1 or for a value too large for the type.
    if (integer_gate(gate) && v >= 0 && v < 9007199254740992.0 && v == std::floor(v))
        return static_cast<uint64_t>(v);
    // Only a value that is exactly some float is shortened; the double 99.2 is not one, so it
    // fails this test and keeps its own digits.
    if (measured && float_measure_gate(gate) && static_cast<double>(static_cast<float>(v)) == v)
        return float_as_double(static_cast<float>(v));
    return v;
}

// ---- writing ------------------------------------------------------------------

// Whether an item's names are written escaped: when any of them needs it,
// all of them are, so one flag says how to read them back.
bool item_escaped(const batch_item &item) {
    if (needs_escaping(item.path)) return true;
    for (const auto *p : item_images(item))
        if (*p && needs_escaping(**p)) return true;
    return false;
}

json size_json(const std::optional<image_size> &size) {
    if (!size) return nullptr;
    return json::array({size->width, size->height});
}

json rect_json(const pixel_rect &r) {
    return json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

// Goes by the item's flag and does not test this name alone, since path_escaped is all the reader
// has to go by: with the flag true, a name written raw would still be run through unescape_path.
json name_json(const std::optional<std::string> &name, bool escaped) {
    if (!name) return nullptr;
    return escaped ? escape_all(*name) : *name;
}

// For texts that no flag describes. The reader keeps them as they stand in the file, so unlike
// names they are not turned back by unescape_path.
std::string text(const std::string &s) { return escape_path(s, nullptr); }

// Builds one item's object; ordered_json keeps the keys in the order they are assigned here. Keys
// set without an if are present in each item, null where there is no value. Those the reader
// fetches with at() must stay that way, or reading the report back throws on the missing key.
json item_json(const batch_item &item) {
    bool escaped = item_escaped(item);
    json j;
    j["path"] = escaped ? escape_all(item.path) : item.path;
    j["path_escaped"] = escaped;
    j["status"] = item.status;
    // Written only when true, as similarity_exact below is written only when false; where the key
    // is absent, the reader leaves the field at its default.
    if (item.accepted) j["accepted"] = true;
    j["similarity"] = item.similarity ? float_json(*item.similarity) : json(nullptr);
    // null says that no count was recorded, which is not the same as a recorded 0.
    j["different_pixels"] = item.different_pixels ? json(*item.different_pixels) : json(nullptr);
    j["total_pixels"] = item.total_pixels ? json(*item.total_pixels) : json(nullptr);
    // Worked out from the item at writing time; the reader does not take diff_ratio back from the
    // file.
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
    if (item.overlay_image) j["overlay_image"] = name_json(item.overlay_image, escaped);
    if (item.thumb_image) j["thumb_image"] = name_json(item.thumb_image, escaped);
    j["actual_image_sha256"] = item.actual_image_sha256 ? json(*item.actual_image_sha256) : json(nullptr);
    j["error"] = item.error ? json(text(*item.error)) : json(nullptr);
    if (!item.similarity_exact) j["similarity_exact"] = false;
    if (!item.masks.empty()) {
        json masks = json::array();
        for (const pixel_rect &m : item.masks) masks.push_back(rect_json(m));
        j["masks"] = std::move(masks);
    }
    if (item.different_pixels_outside_masks) j["different_pixels_outside_masks"] = *item.different_pixels_outside_masks;
    j["counted_pixels"] = item.counted_pixels ? json(*item.counted_pixels) : json(nullptr);
    j["antialiased_pixels"] = item.antialiased_pixels ? json(*item.antialiased_pixels) : json(nullptr);
    // The three keys go together: they are written when a total is recorded, even 0, or when
    // regions are listed. With a total of 500 and 100 regions listed, both numbers are kept; with
    // no total, the number listed takes its place.
    if (item.regions_total || !item.regions.empty()) {
        j["bounding_box"] = item.bounding_box ? rect_json(*item.bounding_box) : json(nullptr);
        json regions = json::array();
        for (const diff_region &r : item.regions)
            regions.push_back(json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}, {"pixels", r.pixels}});
        j["regions"] = std::move(regions);
        j["regions_total"] = item.regions_total ? *item.regions_total : uint64_t(item.regions.size());
    }
    j["time"] = item.time ? double_json(*item.time) : json(nullptr);
    return j;
}

// Returns false so that a caller can set the message and leave in one statement; with a null error
// the message is dropped.
bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

}  // namespace

// Builds the record once and renders it twice, so both forms hold the same data: indented, with a
// final newline, as the result, and on a single line into *compact unless that is null.
std::string report_json_text(const batch_report &report, std::string *compact) {
    json j;
    j["format"] = kFormat;
    j["version"] = kFormatVersion;
    j["ovimar_version"] = text(report_version(report));
    j["expected_dir"] = text(report.expected_dir);
    j["actual_dir"] = text(report.actual_dir);
    j["shard"] = json{{"index", report.shard_index}, {"count", report.shard_count}};
    const batch_gates &g = report.gates;
    json gates;
    // An unset gate is null and not 0, because 0 is a limit of its own; opt_count and opt_double
    // turn null back into an unset field.
    gates["max_diff_pixels"] = g.max_diff_pixels ? json(*g.max_diff_pixels) : json(nullptr);
    gates["max_diff_ratio"] = g.max_diff_ratio ? double_json(*g.max_diff_ratio) : json(nullptr);
    gates["min_similarity"] = g.min_similarity ? double_json(*g.min_similarity) : json(nullptr);
    gates["min_perceptual"] = g.min_perceptual ? double_json(*g.min_perceptual) : json(nullptr);
    gates["fail_on_size_change"] = g.fail_on_size_change;
    gates["fail_on_new"] = g.fail_on_new;
    gates["fail_on_missing"] = g.fail_on_missing;
    j["gates"] = std::move(gates);
    const batch_settings_record &o = report.options;
    json options;
    // An empty scope is written as null, and the reader then leaves update_scope alone. Any other
    // text than "all" or "new" would be refused on reading.
    options["update"] = report.update_scope.empty() ? json(nullptr) : json(report.update_scope);
    options["update_delete"] = report.update_delete;
    options["perceptual"] = o.perceptual;
    options["max_pixels"] = o.max_pixels ? json(*o.max_pixels) : json(nullptr);
    options["allow_size_change"] = o.allow_size_change;
    options["allow_missing"] = o.allow_missing;
    options["allow_new"] = o.allow_new;
    options["allow_empty"] = o.allow_empty;
    options["exact_similarity"] = o.exact_similarity;
    options["threshold"] = o.threshold ? double_json(*o.threshold) : json(nullptr);
    // The antialiasing choice is recorded only along with a threshold. Without one the key is null
    // and reads back as false, whatever the field held.
    options["antialiasing"] = o.threshold ? json(o.ignore_antialiasing ? "ignore" : "count") : json(nullptr);
    options["size_change_canvas"] = o.pad ? "pad" : "resize";
    // The field holds JSON text, parsed here so that it enters the record as structure and not as
    // one quoted string. It must be valid JSON, since parse throws out of this function otherwise.
    // The reader turns it back into text with dump().
    options["masks"] = o.masks ? json::parse(*o.masks) : json(nullptr);
    j["options"] = std::move(options);
    report_totals t = count_items(report);
    // Totals and ok are worked out afresh at each writing; the reader takes neither of them from
    // the file.
    j["totals"] = json{{"items", t.items},     {"passed", t.passed}, {"failed", t.failed},    {"new", t.fresh},
                       {"missing", t.missing}, {"error", t.error},   {"accepted", t.accepted}};
    j["ok"] = report_ok(report);
    json items = json::array();
    for (const batch_item *item : sorted_items(report)) items.push_back(item_json(*item));
    j["items"] = std::move(items);
    // dump() throws on a string that is not valid UTF-8, so a new field with free text in it has
    // to be escaped before it gets here.
    if (compact) *compact = j.dump();
    return j.dump(2) + "\n";
}

// ---- reading ---------------------------------------------------------------------------

namespace {

// Checks a parsed record and copies it into the report's structs. A wrong value gives false with
// the reason in problem, but a required key that is missing makes at() throw a json::exception, so
// calls belong inside a try, as in read_report. After either, the output may be half filled. The
// opt_ methods take null as no value and leave *out as it is; the key itself must be there.
struct reader {
    std::string problem;

    // Keeps the first reason only, so that a later and more general message cannot replace it, and
    // returns false for use in a return statement.
    bool bad(const std::string &what) {
        if (problem.empty()) problem = what;
        return false;
    }
    bool opt_double(const json &j, const char *key, std::optional<double> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        // Whole numbers pass too, so a limit written as 1 is accepted where a double is wanted.
        if (!v.is_number()) return bad(std::string("\"") + key + "\" is not a number");
        *out = v.get<double>();
        return true;
    }
    // A float written in its shortest form reads back as the same float.
    bool opt_float(const json &j, const char *key, std::optional<float> *out) {
        std::optional<double> d;
        if (!opt_double(j, key, &d)) return false;
        if (d) *out = static_cast<float>(*d);
        return true;
    }
    bool opt_count(const json &j, const char *key, std::optional<uint64_t> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        // The parser stores a whole number without a minus sign as unsigned, so 12 passes, while
        // -1, 12.0 and 1e3 are refused.
        if (!v.is_number_unsigned()) return bad(std::string("\"") + key + "\" is not a count");
        *out = v.get<uint64_t>();
        return true;
    }
    bool opt_size(const json &j, const char *key, std::optional<image_size> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        // The size is tested before the elements, because indexing a const array past its end is
        // undefined.
        if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
            return bad(std::string("\"") + key + "\" is not [width, height]");
        *out = image_size{v[0].get<int>(), v[1].get<int>()};
        return true;
    }
    bool opt_name(const json &j, const char *key, bool escaped, std::optional<std::string> *out) {
        const json &v = j.at(key);
        if (v.is_null()) return true;
        if (!v.is_string()) return bad(std::string("\"") + key + "\" is not a string");
        std::string raw = v.get<std::string>();
        // Decoded only when the item's flag says so: with it false, a name such as a%41.png is
        // kept with its percent sign, and with it true the %41 is taken as an escape.
        if (escaped && !unescape_path(v.get<std::string>(), &raw))
            return bad(std::string("\"") + key + "\" has a malformed %XX escape");
        *out = raw;
        return true;
    }
    bool flag(const json &j, const char *key, bool *out) {
        const json &v = j.at(key);
        // Only true and false pass: 0, 1 and null are refused, and a missing key throws from at()
        // above.
        if (!v.is_boolean()) return bad(std::string("\"") + key + "\" is not true or false");
        *out = v.get<bool>();
        return true;
    }

    // An optional key: absent or null leaves *out as it is.
    static const json *get(const json &j, const char *key) {
        // find() gives end() for a missing key where at() would throw. The pointer returned leads
        // into j and must not outlive it.
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return nullptr;
        return &*it;
    }
    bool int_field(const json &j, const char *key, int64_t *out) {
        // Testing contains() first gives a missing key a message of its own here in place of the
        // exception from at().
        if (!j.contains(key) || !j.at(key).is_number_integer())
            return bad(std::string("\"") + key + "\" is not a whole number");
        *out = j.at(key).get<int64_t>();
        return true;
    }
    // Stops at the first bad field with *r partly set, so callers pass a local rectangle and use
    // it only on true.
    bool rect(const json &j, pixel_rect *r) {
        if (!j.is_object()) return bad("a rectangle is not {x, y, width, height}");
        return int_field(j, "x", &r->x) && int_field(j, "y", &r->y) && int_field(j, "width", &r->width) &&
               int_field(j, "height", &r->height);
    }
    // Appends to *out without clearing it. An absent or null list adds nothing, and a bad element
    // leaves those before it in place.
    bool rects(const json &j, const char *key, std::vector<pixel_rect> *out) {
        const json *v = get(j, key);
        if (!v) return true;
        if (!v->is_array()) return bad(std::string("\"") + key + "\" is not a list");
        for (const json &e : *v) {
            pixel_rect r;
            if (!rect(e, &r)) return false;
            out->push_back(r);
        }
        return true;
    }
    // Reads those of an item's keys that may be absent. Each is looked for before flag or an opt_
    // method is called, because their at() would throw without it. An absent key leaves its field
    // at the default, which is how items of version 1, with no counted_pixels, get through.
    bool where(const json &j, batch_item *item) {
        if (const json *b = get(j, "bounding_box")) {
            pixel_rect r;
            if (!rect(*b, &r)) return false;
            item->bounding_box = r;
        }
        if (const json *v = get(j, "regions")) {
            if (!v->is_array()) return bad("\"regions\" is not a list");
            for (const json &e : *v) {
                pixel_rect r;
                if (!rect(e, &r)) return false;
                if (!e.contains("pixels") || !e.at("pixels").is_number_unsigned())
                    return bad("a region's \"pixels\" is not a count");
                item->regions.push_back({r.x, r.y, r.width, r.height, e.at("pixels").get<uint64_t>()});
            }
        }
        if (j.contains("regions_total") && !opt_count(j, "regions_total", &item->regions_total)) return false;
        if (!rects(j, "masks", &item->masks)) return false;
        if (j.contains("similarity_exact") && !flag(j, "similarity_exact", &item->similarity_exact)) return false;
        if (j.contains("different_pixels_outside_masks") &&
            !opt_count(j, "different_pixels_outside_masks", &item->different_pixels_outside_masks))
            return false;
        if (j.contains("counted_pixels") && !opt_count(j, "counted_pixels", &item->counted_pixels)) return false;
        if (j.contains("antialiased_pixels") && !opt_count(j, "antialiased_pixels", &item->antialiased_pixels))
            return false;
        std::optional<double> time;
        if (j.contains("time") && !opt_double(j, "time", &time)) return false;
        item->time = time;
        return true;
    }

    // Reads one item. path_escaped has to come first, as it decides how the path and the image
    // names are decoded. Keys fetched without a contains() test are required, and a missing one
    // ends the whole read with an exception.
    bool item(const json &j, batch_item *item) {
        if (!j.is_object()) return bad("an item is not an object");
        bool escaped = false;
        if (!flag(j, "path_escaped", &escaped)) return false;
        std::optional<std::string> path;
        if (!opt_name(j, "path", escaped, &path)) return false;
        // opt_name accepts null, so a null path gets this far and is refused here.
        if (!path) return bad("an item has no path");
        item->path = *path;
        const json &status = j.at("status");
        if (!status.is_string()) return bad("an item's status is not a string");
        item->status = status.get<std::string>();
        // The statuses are a closed set matched by exact text; a new one must be added here, or
        // reports that hold it cannot be read back.
        if (item->status != "passed" && item->status != "failed" && item->status != "new" &&
            item->status != "missing" && item->status != "error")
            return bad("unknown status \"" + item->status + "\"");
        // The chain stops at the first failure, whose reason is then in problem. "error" is read
        // with escaped false because item_json writes it through text(), to which path_escaped
        // does not apply.
        if (!opt_float(j, "similarity", &item->similarity) ||
            !opt_count(j, "different_pixels", &item->different_pixels) ||
            !opt_count(j, "total_pixels", &item->total_pixels) ||
            !opt_float(j, "perceptual", &item->perceptual) ||
            !opt_size(j, "expected_size", &item->expected_size) ||
            !opt_size(j, "actual_size", &item->actual_size) ||
            !opt_name(j, "expected_image", escaped, &item->expected_image) ||
            !opt_name(j, "actual_image", escaped, &item->actual_image) ||
            !opt_name(j, "diff_image", escaped, &item->diff_image) ||
            !opt_name(j, "error", false, &item->error) || !where(j, item))
            return false;
        if (j.contains("accepted") && !flag(j, "accepted", &item->accepted)) return false;
        if (j.contains("overlay_image") && !opt_name(j, "overlay_image", escaped, &item->overlay_image)) return false;
        if (j.contains("thumb_image") && !opt_name(j, "thumb_image", escaped, &item->thumb_image)) return false;
        if (j.contains("actual_image_sha256")) {
            if (!opt_name(j, "actual_image_sha256", false, &item->actual_image_sha256)) return false;
            const std::string *h = item->actual_image_sha256 ? &*item->actual_image_sha256 : nullptr;
            // Both length and alphabet are tested, so a digest in uppercase is refused. For a null
            // key h stays null and the test is skipped.
            if (h && (h->size() != 64 || h->find_first_not_of("0123456789abcdef") != std::string::npos))
                return bad("\"actual_image_sha256\" is not a SHA-256 in hex");
        }
        const json &failures = j.at("failures");
        if (!failures.is_array()) return bad("\"failures\" is not a list");
        for (const json &f : failures) {
            if (!f.is_object() || !f.at("gate").is_string() || !f.at("limit").is_number() ||
                !f.at("value").is_number())
                return bad("a gate failure is not {gate, limit, value}");
            // The gate's name is kept without a check against known names. Numbers that
            // gate_number wrote as whole come back as doubles, 5 as 5.0.
            item->failures.push_back({f.at("gate").get<std::string>(), f.at("limit").get<double>(),
                                      f.at("value").get<double>()});
        }
        return true;
    }

    // Reads the whole record into *r. Format and version are checked before any other key is
    // touched, so a foreign file or a newer report is refused with a plain message and not for
    // some key it lacks.
    bool report(const json &j, batch_report *r) {
        if (!j.is_object() || !j.contains("format") || j.at("format") != kFormat)
            return bad("not an ovimar batch report");
        const json &version = j.at("version");
        if (!version.is_number_integer() || version.get<int64_t>() < kOldestFormatVersion ||
            version.get<int64_t>() > kFormatVersion)
            return bad("report format version " + version.dump() + ", this ovimar reads versions " +
                       std::to_string(kOldestFormatVersion) + " to " + std::to_string(kFormatVersion));
        r->format_version = version.get<int>();
        for (const char *key : {"ovimar_version", "expected_dir", "actual_dir"})
            if (!j.at(key).is_string()) return bad(std::string("\"") + key + "\" is not a string");
        // These three stay in the form text() gave them when they were written; no escape is
        // undone.
        r->ovimar_version = j.at("ovimar_version").get<std::string>();
        r->expected_dir = j.at("expected_dir").get<std::string>();
        r->actual_dir = j.at("actual_dir").get<std::string>();
        const json &shard = j.at("shard");
        if (!shard.at("index").is_number_integer() || !shard.at("count").is_number_integer())
            return bad("\"shard\" is not {index, count}");
        // Read whole (64 bits; a value past them as its text) and checked
        // against what --shard accepts before it is narrowed.
        auto whole = [](const json &v) {
            // The unsigned case needs its own branch: 18446744073709551615 read as int64_t would
            // show as -1 in the message.
            return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
        };
        const json &index = shard.at("index"), &count = shard.at("count");
        auto in_range = [](const json &v) {
            // Unsigned values are compared at full width. A 0 passes this test and is left to the
            // comparisons below.
            return v.is_number_unsigned() ? v.get<uint64_t>() <= kMaxShardCount
                                          : v.get<int64_t>() >= 1 && v.get<int64_t>() <= int64_t(kMaxShardCount);
        };
        // The order matters: the int64_t reads come only after both values are known to be in
        // range, so they cannot wrap. 3/2 fails as index > count and 0/4 as index < 1. A count of
        // 0 needs no test of its own, since no index of 1 or more fits under it.
        if (!in_range(index) || !in_range(count) || index.get<int64_t>() > count.get<int64_t>() ||
            index.get<int64_t>() < 1)
            return bad("shard " + whole(index) + "/" + whole(count) + " is out of range (1 <= index <= count <= " +
                       std::to_string(kMaxShardCount) + ")");
        r->shard_index = int(index.get<int64_t>());
        r->shard_count = int(count.get<int64_t>());
        const json &g = j.at("gates");
        // All seven gate keys are required in both versions; a limit that is not set is there as
        // null.
        if (!opt_count(g, "max_diff_pixels", &r->gates.max_diff_pixels) ||
            !opt_double(g, "max_diff_ratio", &r->gates.max_diff_ratio) ||
            !opt_double(g, "min_similarity", &r->gates.min_similarity) ||
            !opt_double(g, "min_perceptual", &r->gates.min_perceptual) ||
            !flag(g, "fail_on_size_change", &r->gates.fail_on_size_change) ||
            !flag(g, "fail_on_new", &r->gates.fail_on_new) ||
            !flag(g, "fail_on_missing", &r->gates.fail_on_missing))
            return false;
        if (!g.is_object()) return bad("\"gates\" is not an object");
        // Keeps each gate as JSON text besides the typed field, including keys this reader does
        // not know: a true fail_on_new becomes "gates.fail_on_new" with the text true.
        for (const auto &[key, value] : g.items()) r->recorded_settings.emplace_back("gates." + key, value.dump());
        // The options object may be absent, and so may any key in it; the field then keeps its
        // default.
        if (j.contains("options")) {
            const json &o = j.at("options");
            if (!o.is_object()) return bad("\"options\" is not an object");
            if (o.contains("perceptual") && !flag(o, "perceptual", &r->options.perceptual)) return false;
            if (o.contains("max_pixels") && !opt_count(o, "max_pixels", &r->options.max_pixels)) return false;
            if (o.contains("update")) {
                const json &u = o.at("update");
                if (!u.is_null() && !(u.is_string() && (u == "all" || u == "new")))
                    return bad("\"options\".\"update\" is not null, \"all\" or \"new\"");
                if (u.is_string()) r->update_scope = u.get<std::string>();
            }
            if (o.contains("update_delete") && !flag(o, "update_delete", &r->update_delete)) return false;
            batch_settings_record &ro = r->options;
            // The pointers lead into *r, so flag() writes straight to the report. A further plain
            // flag needs a row here and its line in report_json_text.
            for (auto [key, field] : {std::pair<const char *, bool *>{"allow_size_change", &ro.allow_size_change},
                                      {"allow_missing", &ro.allow_missing},
                                      {"allow_new", &ro.allow_new},
                                      {"allow_empty", &ro.allow_empty},
                                      {"exact_similarity", &ro.exact_similarity}})
                if (o.contains(key) && !flag(o, key, field)) return false;
            // Kept as compact JSON text, the form report_json_text parses again; what the masks
            // contain is not checked here.
            if (o.contains("masks") && !o.at("masks").is_null()) ro.masks = o.at("masks").dump();
            if (o.contains("threshold") && !opt_double(o, "threshold", &ro.threshold)) return false;
            if (o.contains("antialiasing")) {
                const json &a = o.at("antialiasing");
                if (!a.is_null() && !(a.is_string() && (a == "ignore" || a == "count")))
                    return bad("\"options\".\"antialiasing\" is not null, \"ignore\" or \"count\"");
                // null compares unequal to the text and so gives false.
                ro.ignore_antialiasing = a == "ignore";
            }
            if (o.contains("size_change_canvas")) {
                const json &c = o.at("size_change_canvas");
                if (!(c.is_string() && (c == "resize" || c == "pad")))
                    return bad("\"options\".\"size_change_canvas\" is not \"resize\" or \"pad\"");
                ro.pad = c == "pad";
            }
            for (const auto &[key, value] : o.items()) r->recorded_settings.emplace_back("options." + key, value.dump());
        }
        const json &items = j.at("items");
        if (!items.is_array()) return bad("\"items\" is not a list");
        for (const json &ij : items) {
            // A new item for each entry, so that nothing carries over from the one before. It
            // hides the method of the same name, which is why the call goes through this.
            batch_item item;
            if (!this->item(ij, &item)) return false;
            r->items.push_back(std::move(item));
        }
        return true;
    }
};

}  // namespace

// Turns each outcome of the bounded read into a message that names the path; only a read that
// fails also has a system error, passed back in e.
bool read_record_file(const std::string &path, std::string *text, std::string *error) {
    int e = 0;
    switch (read_bounded_file(path, kMaxRecordBytes, text, &e)) {
    case bounded_read::ok:
        return true;
    case bounded_read::cannot_read:
        return fail(error, "cannot read " + quoted_path(path) + ": " + std::strerror(e));
    case bounded_read::not_regular:
        return fail(error, quoted_path(path) + " is not a regular file");
    // The limit is spelled out in the message, so it has to be kept in step with kMaxRecordBytes.
    case bounded_read::too_large:
        return fail(error, quoted_path(path) + " is larger than 1 GiB, the most ovimar reads of a report's record");
    }
    // A bounded_read value without a case above ends here: false, with *error left as it was.
    return false;
}

// Reads a folder's report.json in three stages: the file, the JSON syntax, then the reader's
// checks, with the path named in the message at each. The report is built in r and moved to
// *report only at the end, so a failure leaves the caller's report untouched.
bool read_report(const std::string &dir, batch_report *report, std::string *error) {
    std::string path = join_path(dir, "report.json");
    std::string text;
    if (!read_record_file(path, &text, error)) return false;
    batch_report r;
    reader rd;
    // Has to cover the reader as well as the parse, since at() throws on a missing required key.
    try {
        json j = json::parse(text);
        if (!rd.report(j, &r)) return fail(error, quoted_path(path) + ": " + rd.problem);
    } catch (const json::exception &e) {
        // nlohmann's own texts name the JSON position or the missing key.
        return fail(error, quoted_path(path) + ": not a valid report (" + e.what() + ")");
    }
    *report = std::move(r);
    return true;
}
