// The batch report files: names escaped in every format, files that parse,
// stable order, the read-back and merge of shard reports, and the order in
// which the files appear on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "fixtures.h"
#include "batch/merge.h"
#include "report/folder.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/model.h"
#include "report/paths.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Reads the whole file in binary mode, so bytes that are not UTF-8 and line ends come through
// unchanged. A file that cannot be opened gives an empty string rather than a failure, so a
// missing report shows as a content mismatch or a JSON parse error in the test that called this.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Parent folders are created first, because an ofstream does not make them. An existing file is
// truncated. The stream is a temporary that closes at the end of its statement, so the content can
// be read back as soon as the function returns.
void put(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The sizes and the pixel count agree: 1920 x 1080 = 2073600. No image paths are set, so passing
// items take no part in the checks that images are copied.
batch_item passed(const std::string &path, float similarity = 100.0f) {
    batch_item item;
    item.path = path;
    item.status = "passed";
    item.similarity = similarity;
    item.different_pixels = 0;
    item.total_pixels = 2073600;
    item.expected_size = image_size{1920, 1080};
    item.actual_size = image_size{1920, 1080};
    return item;
}

// Starts from the passing item and gives it a max-diff-pixels failure with limit 0. The similarity
// stays 99.2 whatever count is passed in. The difference image keeps the full name and gains a
// second extension, so "y.png" becomes "images/diff/y.png.png".
batch_item failed(const std::string &path, uint64_t differing) {
    batch_item item = passed(path, 99.2f);
    item.status = "failed";
    item.different_pixels = differing;
    item.failures.push_back({"max-diff-pixels", 0, static_cast<double>(differing)});
    item.expected_image = "images/expected/" + path;
    item.actual_image = "images/actual/" + path;
    item.diff_image = "images/diff/" + path + ".png";
    return item;
}

// An item found on one side of the comparison: "new" fills the actual size and image, another
// status fills the expected ones. Similarity and pixel counts stay unset, which the JSON test
// expects as null. With gate set, the status also counts as a failure, recorded as value 1 against
// limit 1.
batch_item only(const std::string &path, const std::string &status, bool gate) {
    batch_item item;
    item.path = path;
    item.status = status;
    bool is_new = status == "new";
    if (is_new) {
        item.actual_size = image_size{640, 480};
        item.actual_image = "images/actual/" + path;
    } else {
        item.expected_size = image_size{640, 480};
        item.expected_image = "images/expected/" + path;
    }
    if (gate) item.failures.push_back({is_new ? "fail-on-new" : "fail-on-missing", 1, 1});
    return item;
}

// Names that break naive writers: quotes, markup, an ampersand, a script
// closer, '%' and bytes that are not UTF-8.
const std::string kQuoted = "say \"cheese\" & 'smile'.png";
// The name holds a '/', so as a path it is a file in a folder called "<". The JUnit grouping and
// the image files written to disk both follow that split.
const std::string kMarkup = "</script><!--<b>bold</b>.png";
const std::string kLatin1 = "caf\xE9 100%.png";  // é in Latin-1: not UTF-8

// Seven items: one passed, three failed, one new, one missing and one error. The failures are
// entered by hand to agree with the gates: fail_on_new is set, so the new item carries a failure,
// and the missing item carries none. The items are deliberately out of path order, and the merge
// tests pick some by index (0 zeta, 1 kQuoted, 2 kMarkup, 3 kLatin1, 4 new, 5 gone, 6 broken), so
// a change of order here affects them.
batch_report sample_report() {
    batch_report r;
    r.expected_dir = "baseline";
    r.actual_dir = "screens & \"shots\"";
    r.gates.max_diff_pixels = 0;
    r.gates.min_similarity = 99.5;
    r.gates.fail_on_new = true;
    r.items.push_back(passed("zeta/plain.png"));
    r.items.push_back(failed(kQuoted, 120));
    r.items.push_back(failed(kMarkup, 3));
    r.items.push_back(failed(kLatin1, 7));
    r.items.push_back(only("new/one.png", "new", true));
    r.items.push_back(only("gone/one.png", "missing", false));
    batch_item error;
    error.path = "broken.png";
    error.status = "error";
    error.error = "Failed to load '/tmp/x/broken.png': Image not of any known type, or corrupt";
    error.actual_size = image_size{10, 10};
    r.items.push_back(error);
    return r;
}

// Looks an item up by the path as the report spells it, so a name that is not UTF-8 must be given
// in its escaped form. A miss is recorded with ADD_FAILURE because the ASSERT macros cannot be
// used in a function that returns a value.
json item_at(const json &report, const std::string &path) {
    for (const auto &item : report["items"])
        if (item["path"] == path) return item;
    ADD_FAILURE() << "no item " << path;
    return json();
}

TEST(ReportEscape, Names) {
    struct Case {
        std::string raw, text;
        bool escaped;
    };
    // Escaping is decided for the whole name: while it is valid UTF-8 without controls, '%' stays
    // literal. One bad byte turns escaping on for the name, and then '%' must become %25 too, or a
    // reader could not tell a literal "%41" from an escaped byte.
    const Case cases[] = {
        {"login/button.png", "login/button.png", false},
        {"100% width.png", "100% width.png", false},  // valid UTF-8: '%' stays
        {"caf\xC3\xA9.png", "caf\xC3\xA9.png", false},
        {"\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png", false},  // 4-byte character
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", false},                  // U+FFFD itself is fine
        {"caf\xE9.png", "caf%E9.png", true},
        {"100%\xFF", "100%25%FF", true},  // '%' escaped once anything is
        {"\xC0\xAF", "%C0%AF", true},     // overlong '/'
        {"\xED\xA0\x80", "%ED%A0%80", true},  // a surrogate
        {"\xE2\x82", "%E2%82", true},         // cut short
        {"\xE2\x82x", "%E2%82x", true},
        {"\xF4\x90\x80\x80", "%F4%90%80%80", true},  // past U+10FFFF
        {"\x80", "%80", true},
        {"tab\there", "tab%09here", true},  // controls have no place in XML 1.0
        {"\x01", "%01", true},
        {"\xEF\xBF\xBE", "%EF%BF%BE", true},  // U+FFFE
        {"", "", false},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails the check below.
        bool escaped = !c.escaped;
        EXPECT_EQ(escape_path(c.raw, &escaped), c.text) << c.text;
        EXPECT_EQ(escaped, c.escaped) << c.text;
        // Only escaped text is decoded. An unescaped name may hold a bare '%', as "100% width.png"
        // does, which unescape_path would refuse because no two hex digits follow it.
        if (c.escaped) {
            std::string back;
            ASSERT_TRUE(unescape_path(c.text, &back)) << c.text;
            EXPECT_EQ(back, c.raw) << c.text;
        }
        // Holds because escaped output is itself valid UTF-8: "100%25%FF" has no bad byte left, so
        // its '%' signs stay as they are.
        EXPECT_EQ(escape_path(escape_path(c.raw, nullptr), nullptr), escape_path(c.raw, nullptr))
            << "escaping twice changes nothing more: " << c.text;
    }
    std::string out;
    // A '%' needs two hex digits after it: these have none, one, a non-digit, and one at the end
    // of a longer name.
    for (const char *bad : {"%", "%4", "%G0", "a%0"}) EXPECT_FALSE(unescape_path(bad, &out)) << bad;
    // Lower-case hex digits are accepted, although escape_path writes upper-case ones.
    ASSERT_TRUE(unescape_path("%e9%25", &out));
    EXPECT_EQ(out, "\xE9%");
}

TEST(ReportJson, FieldsParseAndEscape) {
    TempDir tmp;
    std::string dir = tmp.path("report");
    std::string error;
    ASSERT_TRUE(write_report(dir, sample_report(), &error)) << error;
    json j = json::parse(slurp(dir + "/report.json"));

    EXPECT_EQ(j["format"], "ovimar-batch-report");
    EXPECT_EQ(j["version"], 2);
    EXPECT_EQ(j["actual_dir"], "screens & \"shots\"");
    EXPECT_EQ(j["gates"]["max_diff_pixels"], 0);
    // A gate that was not set is written as null, which keeps it apart from a limit of 0 such as
    // max_diff_pixels above.
    EXPECT_TRUE(j["gates"]["max_diff_ratio"].is_null());
    EXPECT_EQ(j["gates"]["min_similarity"], 99.5);
    EXPECT_EQ(j["gates"]["fail_on_new"], true);
    // Totals go by status, not by gate: the new item counts under "new" even though fail_on_new
    // makes it a failure, so "failed" is 3 and not 4.
    EXPECT_EQ(j["totals"], json::parse(R"({"items":7,"passed":1,"failed":3,"new":1,"missing":1,"error":1,"accepted":0})"));
    EXPECT_EQ(j["ok"], false);

    json q = item_at(j, kQuoted);
    EXPECT_EQ(q["path_escaped"], false);
    EXPECT_EQ(q["status"], "failed");
    EXPECT_EQ(q["different_pixels"], 120);
    EXPECT_EQ(q["total_pixels"], 2073600);
    // An exact comparison of doubles: the ratio must be written with enough digits to read back as
    // the same value.
    EXPECT_EQ(q["diff_ratio"].get<double>(), 120.0 / 2073600.0);
    EXPECT_EQ(q["expected_size"], json::array({1920, 1080}));
    EXPECT_EQ(q["failures"], json::parse(R"([{"gate":"max-diff-pixels","limit":0,"value":120}])"));
    EXPECT_EQ(q["expected_image"], "images/expected/" + kQuoted);
    EXPECT_EQ(q["diff_image"], "images/diff/" + kQuoted + ".png");
    EXPECT_TRUE(q["perceptual"].is_null());
    EXPECT_TRUE(q["error"].is_null());

    // The 0xE9 byte makes this name escaped, so its '%' is written as %25. The image paths below
    // follow the same rule, and a reader needs path_escaped to know that they must be decoded.
    json l = item_at(j, "caf%E9 100%25.png");
    EXPECT_EQ(l["path_escaped"], true);
    EXPECT_EQ(l["expected_image"], "images/expected/caf%E9 100%25.png");
    EXPECT_EQ(l["diff_image"], "images/diff/caf%E9 100%25.png.png");

    json n = item_at(j, "new/one.png");
    // Values that were not measured are null rather than 0, since a similarity or ratio of 0 would
    // read as a result.
    EXPECT_TRUE(n["similarity"].is_null());
    EXPECT_TRUE(n["expected_size"].is_null());
    EXPECT_TRUE(n["diff_ratio"].is_null());
    EXPECT_EQ(n["failures"][0]["gate"], "fail-on-new");
    EXPECT_EQ(item_at(j, "broken.png")["error"],
              "Failed to load '/tmp/x/broken.png': Image not of any known type, or corrupt");
}

TEST(ReportJson, LayoutAndNumbers) {
    batch_report r;
    r.expected_dir = "a";
    r.actual_dir = "b";
    batch_item item = passed("x.png", 99.2f);
    item.perceptual = 87.5f;
    r.items.push_back(item);
    r.gates.min_similarity = 99.0;
    r.items.push_back(failed("y.png", 5));
    // Gate values are doubles, but this one started as a float: 99.2f widened is about 99.199997.
    // The checks below want 99.2 in both the JSON and the JUnit message, not the widened digits.
    r.items.back().failures = {{"min-similarity", 99.5, static_cast<double>(99.2f)}};
    std::string text = report_json_text(r);
    // Floats from the library are written in their shortest form, which
    // reads back as the same float.
    EXPECT_NE(text.find("\"similarity\": 99.2,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"perceptual\": 87.5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"value\": 99.2"), std::string::npos) << text;
    // The text parses to the double 99.2, which is not equal to the widened float. Narrowing it
    // gives back the same float, and that is the precision the report promises.
    EXPECT_EQ(static_cast<float>(json::parse(text)["items"][0]["similarity"].get<double>()), 99.2f);
    std::string xml = report_junit_text(r);
    EXPECT_NE(xml.find("message=\"min-similarity: similarity 99.2, less than 99.5\""), std::string::npos) << xml;
    // Keys in their documented order, two-space indent, a final newline.
    const std::string head =
        "{\n  \"format\": \"ovimar-batch-report\",\n  \"version\": 2,\n  \"ovimar_version\": \"";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    std::vector<std::string> keys = {"\"format\"", "\"version\"", "\"ovimar_version\"", "\"expected_dir\"",
                                     "\"actual_dir\"", "\"shard\"", "\"gates\"", "\"totals\"", "\"ok\"",
                                     "\"items\""};
    // Each search starts where the previous key was found, so the loop passes only if the keys
    // appear in this order. The quotes are part of the search text, which keeps "similarity" from
    // matching inside "min_similarity".
    size_t at = 0;
    for (const auto &key : keys) {
        size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    std::vector<std::string> item_keys = {
        "\"path\"",        "\"path_escaped\"",   "\"status\"",         "\"similarity\"",
        "\"different_pixels\"", "\"total_pixels\"", "\"diff_ratio\"",   "\"perceptual\"",
        "\"expected_size\"", "\"actual_size\"",  "\"failures\"",       "\"expected_image\"",
        "\"actual_image\"", "\"diff_image\"",    "\"error\""};
    // The position carries over from "items", so these searches begin inside the item array and
    // cannot match the same words in the header.
    for (const auto &key : item_keys) {
        size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(text.back(), '\n');
}

// German writes a decimal comma, so a writer that used locale-dependent formatting would give
// "99,2", which is not valid JSON.
TEST(ReportJson, NumbersIgnoreTheLocale) {
    const char *name = "de_DE.UTF-8";
    if (setlocale(LC_ALL, name) == nullptr) {
        // LOCPATH tells glibc where to look for compiled locales. It is set only when the system
        // lacks this one, and the lookup is then tried again.
        setenv("LOCPATH", OVIMAR_TEST_LOCALE_DIR, 1);
        if (setlocale(LC_ALL, name) == nullptr)
            GTEST_SKIP() << "locale " << name << " is not available (run scripts/setup.sh to build it)";
    }
    batch_report r;
    r.gates.max_diff_ratio = 0.25;
    r.items.push_back(failed("x.png", 5));
    r.items.back().failures = {{"max-diff-ratio", 0.25, 0.5}};
    std::string text = report_json_text(r), xml = report_junit_text(r);
    // The locale belongs to the whole process, so it is put back before the checks, where a
    // failure or an exception could leave it set for later tests. Both texts have already been
    // written under the German locale.
    setlocale(LC_ALL, "C");
    EXPECT_NE(text.find("\"similarity\": 99.2,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"max_diff_ratio\": 0.25,"), std::string::npos) << text;
    EXPECT_NE(xml.find("ratio 0.5, more than 0.25"), std::string::npos) << xml;
    EXPECT_EQ(json::parse(text)["items"][0]["similarity"], 99.2);
}

TEST(ReportJunit, ParsesWithOneCasePerItem) {
    batch_report r = sample_report();
    std::string xml = report_junit_text(r);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    auto suites = doc.child("testsuites");
    EXPECT_STREQ(suites.attribute("tests").value(), "7");
    EXPECT_STREQ(suites.attribute("failures").value(), "4");  // three failed, one new under fail-on-new
    EXPECT_STREQ(suites.attribute("errors").value(), "1");
    // The missing item has no gate failure, so JUnit lists it as skipped instead of failed.
    EXPECT_STREQ(suites.attribute("skipped").value(), "1");
    auto suite = suites.child("testsuite");
    EXPECT_STREQ(suite.child("properties").find_child_by_attribute("property", "name", "actual_dir").attribute("value").value(),
                 "screens & \"shots\"");

    // A suite per top-level folder, each case under its item's; "file" is the path.
    std::vector<std::string> files;
    // The nodes are handles into doc, so they are valid for as long as doc lives, here to the end
    // of the test.
    std::map<std::string, pugi::xml_node> by_file;
    for (auto s : suites.children("testsuite"))
        for (auto tc : s.children("testcase")) {
            std::string file = tc.attribute("file").value();
            files.push_back(file);
            by_file[file] = tc;
            size_t slash = file.find('/');
            // A name without a slash belongs to "(root)". For kMarkup the first slash is at
            // position 1, so its suite is named "<", which also puts the escaping of attributes to
            // the test.
            EXPECT_EQ(std::string(s.attribute("name").value()), slash == std::string::npos ? "(root)" : file.substr(0, slash))
                << file;
        }
    // The file attribute holds the escaped path, so kLatin1 appears as "caf%E9 100%25.png". Both
    // lists are sorted before they are compared, so this checks that each item has one case, not
    // the order of the cases.
    std::vector<std::string> want = {kMarkup, "broken.png", "caf%E9 100%25.png", "gone/one.png",
                                     "new/one.png", kQuoted, "zeta/plain.png"};
    std::sort(want.begin(), want.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, want);
    EXPECT_STREQ(by_file["gone/one.png"].attribute("classname").value(), "gone");
    EXPECT_STREQ(by_file["gone/one.png"].attribute("name").value(), "one.png");
    EXPECT_STREQ(by_file["broken.png"].attribute("classname").value(), "(root)");
    EXPECT_STREQ(by_file["broken.png"].attribute("name").value(), "broken.png");

    auto quoted = by_file[kQuoted];
    EXPECT_STREQ(quoted.child("failure").attribute("type").value(), "max-diff-pixels");
    EXPECT_STREQ(quoted.child("failure").attribute("message").value(),
                 "max-diff-pixels: 120 pixels differ, more than 0");
    EXPECT_NE(std::string(quoted.child("failure").text().get()).find("120 of 2073600 pixels differ"),
              std::string::npos);
    EXPECT_STREQ(by_file["new/one.png"].child("failure").attribute("type").value(), "fail-on-new");
    EXPECT_TRUE(by_file["gone/one.png"].child("skipped"));
    EXPECT_STREQ(by_file["broken.png"].child("error").attribute("message").value(),
                 "Failed to load '/tmp/x/broken.png': Image not of any known type, or corrupt");
    EXPECT_FALSE(by_file["zeta/plain.png"].child("failure"));
}

// A browser ends a script element at the first "</script", even inside a JSON string. The sample
// has a file name with exactly that text, so the page must write '<' in another form within the
// data.
TEST(ReportHtml, DataBlockCannotEndEarly) {
    TempDir tmp;
    std::string dir = tmp.path("r");
    std::string error;
    ASSERT_TRUE(write_report(dir, sample_report(), &error)) << error;
    std::string html = slurp(dir + "/index.html"), report = slurp(dir + "/report.json");
    const std::string open = "<script id=\"report-data\" type=\"application/json\">";
    size_t start = html.find(open);
    ASSERT_NE(start, std::string::npos);
    start += open.size();
    // Takes the first closer after the opening tag, as a browser would. If the name were embedded
    // raw, the cut would fall inside it and the JSON below would not parse.
    size_t end = html.find("</script>", start);
    ASSERT_NE(end, std::string::npos);
    std::string data = html.substr(start, end - start);
    EXPECT_EQ(data.find('<'), std::string::npos);
    // Comparing parsed values rather than text allows the page to spell characters differently, as
    // long as they decode to the same record.
    EXPECT_EQ(json::parse(data), json::parse(report)) << "the page holds the same record";
    // The placeholder text must not survive in the finished page.
    EXPECT_EQ(html.find("@OVIMAR_REPORT_JSON@"), std::string::npos);
    std::string name = kMarkup;
    EXPECT_EQ(html.find(name), std::string::npos) << "no raw markup from a name in the page";
}

TEST(ReportOrder, ItemsSortedByPathBytes) {
    batch_report r;
    for (const char *p : {"b/z.png", "\xC3\xA9.png", "a.png", "B.png", "b.png", "a/b.png"})
        r.items.push_back(passed(p));
    json j = json::parse(report_json_text(r));
    std::vector<std::string> paths;
    for (const auto &item : j["items"]) paths.push_back(item["path"]);
    // Plain byte order: "B" (0x42) comes before "a" (0x61), '.' (0x2E) before '/' (0x2F), so
    // "b.png" precedes "b/z.png", and the bytes of é (0xC3 0xA9) come last.
    EXPECT_EQ(paths, (std::vector<std::string>{"B.png", "a.png", "a/b.png", "b.png", "b/z.png", "\xC3\xA9.png"}));
    // The writers must not depend on the order in which items were added, since shards and worker
    // processes can deliver them differently.
    batch_report reversed = r;
    std::reverse(reversed.items.begin(), reversed.items.end());
    EXPECT_EQ(report_json_text(reversed), report_json_text(r));
    EXPECT_EQ(report_junit_text(reversed), report_junit_text(r));
}

TEST(ReportOk, GatesAndStatuses) {
    struct Case {
        std::vector<batch_item> items;
        bool ok;
    };
    batch_item error;
    error.path = "e.png";
    error.status = "error";
    // Accepted by --update: passing whatever was measured, unless the update made it an error.
    auto accepted = [](batch_item item) {
        item.accepted = true;
        return item;
    };
    const Case cases[] = {
        {{accepted(failed("f.png", 1)), accepted(only("n.png", "new", true)), accepted(only("m.png", "missing", true))}, true},
        {{accepted(failed("f.png", 1)), failed("g.png", 1)}, false},
        {{accepted(error)}, false},
        {{}, true},
        {{passed("a.png")}, true},
        {{passed("a.png"), only("n.png", "new", false), only("m.png", "missing", false)}, true},
        {{passed("a.png"), only("n.png", "new", true)}, false},
        {{only("m.png", "missing", true)}, false},
        {{failed("f.png", 1)}, false},
        {{passed("a.png"), error}, false},
        // Accepted by --update: they pass, whatever was measured; an error never does.
        {{passed("a.png"), accepted(failed("f.png", 1)), accepted(only("n.png", "new", true))}, true},
        {{accepted(failed("f.png", 1)), failed("g.png", 1)}, false},
        {{accepted(error)}, false},
    };
    // The verdict is checked in three places, report_ok, the JSON "ok" and the JUnit counts, so
    // that a CI system reading any one of them reaches the same result.
    for (size_t i = 0; i < std::size(cases); i++) {
        batch_report r;
        r.items = cases[i].items;
        EXPECT_EQ(report_ok(r), cases[i].ok) << "case " << i;
        json j = json::parse(report_json_text(r));
        EXPECT_EQ(j["ok"], cases[i].ok) << "case " << i;
        // JUnit counts what ok counts.
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(report_junit_text(r).c_str()));
        auto suites = doc.child("testsuites");
        EXPECT_EQ(suites.attribute("failures").as_int() + suites.attribute("errors").as_int() == 0, cases[i].ok)
            << "case " << i;
        const json &t = j["totals"];
        // Each item must be counted once. An accepted item moves out of its status total: if
        // accepted failures were counted under "failed" as well, the first case would add up to
        // more than its 3 items.
        EXPECT_EQ(t["items"], t["passed"].get<int>() + t["failed"].get<int>() + t["new"].get<int>() +
                                  t["missing"].get<int>() + t["error"].get<int>() + t["accepted"].get<int>())
            << "case " << i;
    }
}

TEST(ReportJunit, AttachmentFolder) {
    TempDir tmp;
    // The path is resolved first, so that links in the temporary folder's path do not affect the
    // relative results. A trailing slash is then dropped, because the cases below add their own.
    std::string root = fs::weakly_canonical(tmp.path("")).string();
    if (!root.empty() && root.back() == '/') root.pop_back();
    struct Case {
        std::string report_dir;
        std::optional<std::string> base;
        std::string want;
    };
    // Without a base the report folder is returned as given, trailing slash included, except that
    // "." becomes empty. With a base the result is relative and normalised: from ci/other to
    // ci/out/vr is "../out/vr", and a folder relative to itself is empty. The base "/" gives the
    // full path with its dots resolved.
    const Case cases[] = {
        {"out/vr", std::nullopt, "out/vr"},
        {"out/vr/", std::nullopt, "out/vr/"},
        {".", std::nullopt, ""},
        {root + "/vr", std::nullopt, root + "/vr"},
        {root + "/ci/out/vr", root + "/ci", "out/vr"},
        {root + "/ci/out/vr/", root + "/ci/", "out/vr"},
        {root + "/ci/out/vr", root + "/ci/other", "../out/vr"},
        {root + "/ci", root + "/ci", ""},
        {root + "/ci/./out/../vr", "/", root + "/ci/vr"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(junit_attachment_dir(c.report_dir, c.base), c.want) << c.report_dir << " from " << c.base.value_or("-");

    batch_report r;
    r.items.push_back(failed("pages/a.png", 3));
    r.junit_attachment_dir = "out/vr";
    std::string xml = report_junit_text(r);
    for (const char *line : {"[[ATTACHMENT|out/vr/images/expected/pages/a.png]]", "[[ATTACHMENT|out/vr/images/actual/pages/a.png]]",
                             "[[ATTACHMENT|out/vr/images/diff/pages/a.png.png]]"})
        EXPECT_NE(xml.find(line), std::string::npos) << line << "\n" << xml;
}

// The optional fields are filled in first, because a field left at its default could be lost on
// reading without any visible difference. Writing the report that was read back and comparing the
// files then covers every field that they hold.
TEST(ReportRead, RoundTripIsByteIdentical) {
    TempDir tmp;
    std::string error;
    batch_report r = sample_report();
    r.items[0].perceptual = 93.75f;
    r.items[0].similarity = 99.99f;
    r.gates.max_diff_ratio = 0.001;
    r.update_scope = "new";
    r.update_delete = true;
    r.items[0].actual_image_sha256 = std::string(64, 'a');
    r.options.perceptual = true;
    r.options.max_pixels = 1000000;
    r.items[0].time = 0.0123;
    r.items[1].accepted = true;
    r.items[1].time = 1.5;
    r.items[1].bounding_box = pixel_rect{1, 2, 30, 40};
    r.items[1].regions = {{1, 2, 10, 10, 60}, {21, 32, 10, 10, 40}};
    // Larger than the two regions listed, so the total has to be stored and read on its own;
    // counting the list would give 2.
    r.items[1].regions_total = 3;
    r.items[1].masks = {{0, 0, 100, 20}};
    ASSERT_TRUE(write_report(tmp.path("one"), r, &error)) << error;
    batch_report back;
    ASSERT_TRUE(read_report(tmp.path("one"), &back, &error)) << error;
    EXPECT_EQ(back.expected_dir, "baseline");
    // The sample sets no version, so a value here can only have come from the written file.
    EXPECT_EQ(back.ovimar_version.empty(), false);
    EXPECT_EQ(back.update_scope, "new");
    EXPECT_TRUE(back.update_delete);
    // The file is sorted by path, so the items come back in another order than in r and have to be
    // found by path. The flag makes the test fail if the loop matches nothing.
    bool found = false;
    for (const auto &item : back.items)
        if (item.status == "failed" && item.path == kLatin1) {
            found = true;
            EXPECT_EQ(*item.expected_image, "images/expected/" + kLatin1) << "raw bytes come back";
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(back.options.perceptual);
    EXPECT_EQ(back.options.max_pixels, 1000000u);
    bool regions = false;
    for (const auto &item : back.items)
        if (item.path == kQuoted) {
            regions = true;
            EXPECT_TRUE(item.accepted);
            EXPECT_EQ(item.time, 1.5);
            EXPECT_EQ(item.regions.size(), 2u);
            EXPECT_EQ(item.regions_total, 3u);
            EXPECT_EQ(item.masks.size(), 1u);
        }
    EXPECT_TRUE(regions);
    ASSERT_TRUE(write_report(tmp.path("two"), back, &error)) << error;
    for (const char *name : {"report.json", "junit.xml", "index.html"})
        EXPECT_EQ(slurp(tmp.path("two/") + name), slurp(tmp.path("one/") + name)) << name;
}

TEST(ReportRead, RejectsWhatIsNotAReport) {
    TempDir tmp;
    struct Case {
        std::string content, message_part;
    };
    // The cases go from text that does not parse, through valid JSON of another kind, to a report
    // version that is too new. The last has a version that can be read, so it gets past that check
    // and fails on its missing keys.
    const Case cases[] = {
        {"", "not a valid report"},
        {"{\"format\": \"something else\"}", "not an ovimar batch report"},
        {"[1, 2]", "not an ovimar batch report"},
        {"{\"format\": \"ovimar-batch-report\", \"version\": 3}", "report format version 3, this ovimar reads versions 1 to 2"},
        {"{\"format\": \"ovimar-batch-report\", \"version\": 1}", "not a valid report"},  // keys missing
    };
    for (const auto &c : cases) {
        put(tmp.path("r/report.json"), c.content);
        batch_report r;
        std::string error;
        EXPECT_FALSE(read_report(tmp.path("r"), &r, &error)) << c.content;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
        // The message must name the file, because a merge reads several reports and the user needs
        // to know which one is bad.
        EXPECT_NE(error.find(tmp.path("r/report.json")), std::string::npos) << error;
    }
    // A valid report with one field of the wrong kind.
    std::string text = report_json_text(sample_report());
    size_t at = text.find("\"path_escaped\": false");
    // Swaps the first flag for a string. The 21 skipped characters are the length of the text that
    // was found: 14 for the quoted key, 2 for the colon and space, and 5 for "false".
    put(tmp.path("r/report.json"), text.substr(0, at) + "\"path_escaped\": \"no\"" + text.substr(at + 21));
    batch_report r;
    std::string error;
    EXPECT_FALSE(read_report(tmp.path("r"), &r, &error));
    EXPECT_NE(error.find("\"path_escaped\" is not true or false"), std::string::npos) << error;
    EXPECT_FALSE(read_report(tmp.path("nowhere"), &r, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(ReportFiles, TemporaryNamesAndReportJsonLast) {
    TempDir tmp;
    std::string dir = tmp.path("r"), error;
    // Old files are in place beforehand, so the test also covers replacing them. The image must
    // survive, since write_report handles the three report files and not the images next to them.
    put(dir + "/report.json", "old");
    put(dir + "/junit.xml", "old");
    put(dir + "/images/keep.png", "image");
    ASSERT_TRUE(write_report(dir, sample_report(), &error)) << error;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"images", "index.html", "junit.xml", "report.json"}))
        << "no temporary file is left";
    EXPECT_EQ(slurp(dir + "/images/keep.png"), "image");
    struct stat junit, html, report;
    ASSERT_EQ(stat((dir + "/junit.xml").c_str(), &junit), 0);
    ASSERT_EQ(stat((dir + "/index.html").c_str(), &html), 0);
    ASSERT_EQ(stat((dir + "/report.json").c_str(), &report), 0);
    // Combines seconds and nanoseconds, so that the order shows even for files written within the
    // same second.
    auto ns = [](const struct stat &s) { return s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec; };
    // Equal times are allowed, because a file system may stamp quick successive writes alike.
    // report.json comes last so that its presence means the other two files are complete.
    EXPECT_LE(ns(junit), ns(html));
    EXPECT_LE(ns(html), ns(report));
    // The mask can only be read by setting it, so it is changed for a moment and put back. With
    // the common 022 the expected mode is 0666 & ~022 = 0644; a temporary file created with 0600
    // would fail this unless its mode was widened.
    mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(report.st_mode & 0777, 0666 & ~mask) << "the files get the usual permissions";
}

TEST(ReportFiles, AFailedWriteLeavesNoReport) {
    TempDir tmp;
    std::string dir = tmp.path("r"), error;
    ASSERT_TRUE(write_report(dir, sample_report(), &error)) << error;
    // index.html cannot be replaced: the previous report.json must be gone
    // all the same, and no new one written.
    fs::remove(dir + "/index.html");
    // Makes index.html a folder with a file in it, which a rename of a regular file cannot
    // replace.
    put(dir + "/index.html/blocker", "x");
    EXPECT_FALSE(write_report(dir, sample_report(), &error));
    EXPECT_NE(error.find("index.html"), std::string::npos) << error;
    // If the old report.json stayed, a reader would take the results of the previous run for those
    // of this one.
    EXPECT_FALSE(fs::exists(dir + "/report.json"));
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // Having nothing to remove counts as success, so the first run into a new folder works.
    EXPECT_TRUE(remove_previous_report(tmp.path("does-not-exist"), &error)) << error;
    // A report.json that is a folder with content cannot be removed as a file, which forces the
    // error path.
    put(tmp.path("s/report.json/inside"), "x");
    EXPECT_FALSE(remove_previous_report(tmp.path("s"), &error));
    EXPECT_NE(error.find("cannot remove the previous report"), std::string::npos) << error;
}

// ---- merge-reports ---------------------------------------------------------

struct Shards {
    TempDir tmp;
    // Tests may change this before they call write(), which builds both the single report and the
    // shards from it.
    batch_report single = sample_report();

    // Writes the single run's report and the same items split into n
    // shards, with an image file for every image path.
    std::vector<std::string> write(int n) {
        std::string error;
        write_images(tmp.path("single"), single);
        EXPECT_TRUE(write_report(tmp.path("single"), single, &error)) << error;
        std::vector<std::string> dirs;
        for (int i = 1; i <= n; i++) {
            // The copy keeps the folders, gates and options, which the merge requires to agree
            // between shards. The items are then dealt out in turn: with 3 shards and 7 items,
            // shard 1 gets 0, 3 and 6, shard 2 gets 1 and 4, and shard 3 gets 2 and 5.
            batch_report shard = single;
            shard.shard_index = i;
            shard.shard_count = n;
            shard.items.clear();
            for (size_t k = 0; k < single.items.size(); k++)
                if (static_cast<int>(k % n) == i - 1) shard.items.push_back(single.items[k]);
            std::string dir = tmp.path("shard" + std::to_string(i));
            write_images(dir, shard);
            EXPECT_TRUE(write_report(dir, shard, &error)) << error;
            dirs.push_back(dir);
        }
        return dirs;
    }
    // Each file's content names its own path, so an image copied to the wrong place is noticed.
    // The paths used are the raw ones, not the escaped spelling of the report.
    static void write_images(const std::string &dir, const batch_report &r) {
        for (const auto &item : r.items)
            for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image})
                if (*image) put(dir + "/" + **image, "pixels of " + **image);
    }
};

TEST(MergeReports, EqualsTheSingleRun) {
    Shards s;
    std::vector<std::string> dirs = s.write(3);
    // The first argument is the output folder and the rest are the shards. The result is 0 when
    // the merged run passes, 1 when it fails and 2 when the merge is refused.
    std::vector<std::string> args = {s.tmp.path("merged")};
    // Given in any order.
    args.insert(args.end(), dirs.rbegin(), dirs.rend());
    // Attachment lines name the report folder: relative to itself, they are the single run's.
    EXPECT_EQ(merge_reports_main(args, s.tmp.path("merged")), 1) << "the sample fails, as the single run does";
    // Byte equality also means that no trace of the shard numbers may be left in the merged files.
    EXPECT_EQ(slurp(s.tmp.path("merged/report.json")), slurp(s.tmp.path("single/report.json")));
    EXPECT_EQ(slurp(s.tmp.path("merged/junit.xml")), slurp(s.tmp.path("single/junit.xml")));
    EXPECT_EQ(slurp(s.tmp.path("merged/index.html")), slurp(s.tmp.path("single/index.html")));
    for (const auto &item : s.single.items)
        for (const auto *image : {&item.expected_image, &item.actual_image, &item.diff_image})
            if (*image) {
                EXPECT_EQ(slurp(s.tmp.path("merged/") + **image), "pixels of " + **image) << **image;
            }
}

TEST(MergeReports, ReplacesAnEarlierMergeAndKeepsWhatIsNotItsOwn) {
    Shards s;
    std::vector<std::string> dirs = s.write(2);
    std::string out = s.tmp.path("out");
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1]}), 1);
    ASSERT_TRUE(fs::exists(out + "/ovimar-manifest.json"));
    // An image of the earlier merge that this one does not write goes; a
    // file that no report wrote stays.
    size_t k = 0;  // an item of shard 1 with a difference image
    while (k < s.single.items.size() && (k % 2 != 0 || !s.single.items[k].diff_image)) k++;
    // With two shards, shard 1 holds the even indices. Item 0 passed and has no difference image,
    // so the scan stops at 2, kMarkup.
    ASSERT_LT(k, s.single.items.size());
    std::string stale = out + "/" + *s.single.items[k].diff_image;
    std::string error;
    // One file goes inside the images folder, where the merge clears its old files, and one next
    // to the reports, so both places are covered.
    put(out + "/images/notes.txt", "the user's");
    put(out + "/mine.txt", "the user's");
    // Shard 1 without that item: the next merge has no image for it.
    batch_report one;
    ASSERT_TRUE(read_report(dirs[0], &one, &error)) << error;
    one.items.erase(std::remove_if(one.items.begin(), one.items.end(),
                                   [&](const batch_item &it) { return it.path == s.single.items[k].path; }),
                    one.items.end());
    ASSERT_TRUE(write_report(dirs[0], one, &error)) << error;
    // Still there before the second merge, which shows that the merge is what removes it.
    ASSERT_TRUE(fs::exists(stale));
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1]}), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(slurp(out + "/images/notes.txt"), "the user's");
    EXPECT_EQ(slurp(out + "/mine.txt"), "the user's");

    // A report kept inside the output folder is refused, and left alone.
    fs::rename(dirs[1], out + "/images/shard2");
    EXPECT_EQ(merge_reports_main({out, dirs[0], out + "/images/shard2"}), 2);
    EXPECT_TRUE(fs::exists(out + "/images/shard2/report.json"));

    // A folder with other files and no manifest is not ours to write.
    std::string other = s.tmp.path("other");
    put(other + "/images/unrelated.txt", "kept");
    // Both inputs are complete shards and lie outside this folder, so the refusal comes from what
    // the output folder already holds.
    EXPECT_EQ(merge_reports_main({other, dirs[0], out + "/images/shard2"}), 2);
    EXPECT_EQ(slurp(other + "/images/unrelated.txt"), "kept");
    EXPECT_FALSE(fs::exists(other + "/report.json"));
}

TEST(MergeReports, PassingShardsExitZero) {
    Shards s;
    s.single.items = {passed("a.png"), passed("b.png"), only("n.png", "new", false)};
    // The sample's gates include fail_on_new, which would contradict a new item without a failure,
    // so they are reset to the defaults.
    s.single.gates = batch_gates{};
    std::vector<std::string> dirs = s.write(2);
    EXPECT_EQ(merge_reports_main({s.tmp.path("out"), dirs[0], dirs[1]}), 0);
    EXPECT_EQ(slurp(s.tmp.path("out/report.json")), slurp(s.tmp.path("single/report.json")));
}

TEST(MergeReports, RefusesWhatIsNotOneRun) {
    Shards s;
    std::vector<std::string> dirs = s.write(3);
    std::string out = s.tmp.path("out");
    EXPECT_EQ(merge_reports_main({out}), 2);
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1]}), 2) << "shard 3/3 missing";
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], dirs[1], dirs[2]}), 2) << "shard given twice";
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], s.tmp.path("nowhere")}), 2);
    // Writing into an input would replace the shard's report while it is being merged, so this has
    // to be refused before anything is removed.
    EXPECT_EQ(merge_reports_main({dirs[0], dirs[0], dirs[1], dirs[2]}), 2) << "output is an input";
    EXPECT_TRUE(fs::exists(dirs[0] + "/report.json")) << "and the input was left alone";
    EXPECT_FALSE(fs::exists(out + "/report.json"));

    std::string error;
    batch_report other;
    // The third shard is now altered in several ways, one after another. Each step first undoes
    // the previous change, so that every refusal has a single cause.
    ASSERT_TRUE(read_report(dirs[2], &other, &error)) << error;
    other.gates.min_similarity = 90;
    ASSERT_TRUE(write_report(dirs[2], other, &error)) << error;
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], dirs[2]}), 2) << "other gates";

    // Restores the gates, leaving the repeated item as the only conflict. Item 0 belongs to shard
    // 1 because 0 % 3 = 0.
    other.gates = s.single.gates;
    other.items.push_back(s.single.items[0]);  // an item of shard 1 as well
    ASSERT_TRUE(write_report(dirs[2], other, &error)) << error;
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], dirs[2]}), 2) << "an item twice";

    // Removes the item added above. The first one left is kMarkup, because '<' sorts before the
    // 'g' of "gone/one.png".
    other.items.pop_back();
    // Two steps up from the report folder lead outside it. Image paths come from the report file,
    // so the merge must check them before it copies.
    other.items[0].diff_image = "../../escape.png";
    ASSERT_TRUE(write_report(dirs[2], other, &error)) << error;
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], dirs[2]}), 2) << "image outside the report";
    EXPECT_FALSE(fs::exists(out + "/report.json"));

    fs::remove(dirs[0] + "/" + *s.single.items[3].diff_image);  // item 3 is in shard 1
    // Puts back kMarkup's own image path, index 2 in the single run, so the file deleted from
    // shard 1 is the only thing wrong.
    other.items[0].diff_image = s.single.items[2].diff_image;
    ASSERT_TRUE(write_report(dirs[2], other, &error)) << error;
    EXPECT_EQ(merge_reports_main({out, dirs[0], dirs[1], dirs[2]}), 2) << "an image file is missing";
}

}  // namespace
