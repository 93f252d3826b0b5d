/*
 * Turns the masks JSON into rules and looks up the rectangles that apply to one path.
 * read_mask_file parses the whole text first, then checks it from the outside in, through a
 * checker that holds the file name and the caller's error string and stops at the first problem.
 * The rules are gathered in a local mask_file and moved to the caller after the last check, so a
 * failed read leaves *out as it was. Afterwards masks_for runs glob_match for each rule against a
 * path.
 */
#include "batch/masks.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

bool glob_match(const std::string &glob, const std::string &path) {
    // memo[i * (n + 1) + j]: 0 unknown, 1 no, 2 yes for glob[i:] against path[j:].
    const size_t m = glob.size(), n = path.size();
    // Each pair (i, j) is worked out at most once, so a glob with several "**" does not branch
    // exponentially. The extra row and column stand for the used-up glob and path. The vector is
    // never resized, which keeps the reference seen valid across the recursive calls.
    std::vector<uint8_t> memo((m + 1) * (n + 1), 0);
    auto match = [&](auto &&self, size_t i, size_t j) -> bool {
        uint8_t &seen = memo[i * (n + 1) + j];
        if (seen) return seen == 2;
        bool result;
        if (i == m) {
            result = j == n;
        } else if (glob[i] == '*' && i + 1 < m && glob[i + 1] == '*') {
            size_t rest = i + 2;
            result = false;
            if (rest < m && glob[rest] == '/') result = self(self, rest + 1, j);  // no folder at all
            for (size_t k = j; !result && k <= n; k++) result = self(self, rest, k);
        } else if (glob[i] == '*') {
            result = false;
            for (size_t k = j; !result; k++) {
                result = self(self, i + 1, k);
                if (k == n || path[k] == '/') break;
            }
        } else if (glob[i] == '?') {
            result = j < n && path[j] != '/' && self(self, i + 1, j + 1);
        } else {
            result = j < n && path[j] == glob[i] && self(self, i + 1, j + 1);
        }
        seen = result ? 2 : 1;
        return result;
    };
    return match(match, 0, 0);
}

namespace {

using json = nlohmann::json;

struct checker {
    std::string file;
    std::string *error;

    bool bad(const std::string &where, const std::string &what) {
        *error = "--masks '" + file + "': " + where + ": " + what;
        return false;
    }
    // Accepts an object only when its keys are exactly the allowed ones: the first loop refuses
    // extras, the second refuses gaps. Callers can then use at() without a missing key throwing.
    bool keys(const json &j, const std::string &where, std::initializer_list<const char *> allowed) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            bool known = false;
            for (const char *k : allowed) known = known || it.key() == k;
            if (!known) return bad(where, "unknown key \"" + it.key() + "\"");
        }
        for (const char *k : allowed)
            if (!j.contains(k)) return bad(where, std::string("\"") + k + "\" is missing");
        return true;
    }
    bool integer(const json &j, const char *key, const std::string &where, bool positive, int64_t *out) {
        const json &v = j.at(key);
        const int64_t lo = positive ? 1 : -int64_t(std::numeric_limits<int32_t>::max()),
                      hi = std::numeric_limits<int32_t>::max();
        // The unsigned test catches numbers above the int64_t range, which wrap when read as
        // signed: 18446744073709551615 would read as -1 and pass as an x or y.
        if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi ||
            (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(hi)))
            return bad(where, std::string("\"") + key + "\" must be a whole number" +
                                  (positive ? " from 1 to 2147483647 (a zero or negative size masks nothing)"
                                            : " from -2147483647 to 2147483647"));
        *out = v.get<int64_t>();
        return true;
    }
};

}  // namespace

bool read_mask_file(const std::string &path, mask_file *out, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "--masks '" + path + "': cannot read it: " + strerror(errno);
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) {
        *error = "--masks '" + path + "': cannot read it: " + strerror(errno);
        return false;
    }
    checker c{path, error};
    json j;
    try {
        j = json::parse(buf.str());
    } catch (const json::exception &e) {
        *error = "--masks '" + path + "': not valid JSON (" + e.what() + ")";
        return false;
    }
    if (!j.is_object()) return c.bad("the file", "not a JSON object");
    if (!c.keys(j, "the file", {"version", "masks"})) return false;
    if (j.at("version") != 1) return c.bad("\"version\"", "must be 1, not " + j.at("version").dump());
    if (!j.at("masks").is_array()) return c.bad("\"masks\"", "not a list");
    mask_file f;
    for (size_t i = 0; i < j.at("masks").size(); i++) {
        const json &e = j.at("masks")[i];
        std::string where = "masks[" + std::to_string(i) + "]";
        if (!e.is_object()) return c.bad(where, "not an object");
        if (!c.keys(e, where, {"glob", "rects"})) return false;
        if (!e.at("glob").is_string() || e.at("glob").get<std::string>().empty())
            return c.bad(where, "\"glob\" must be a text that is not empty");
        if (!e.at("rects").is_array()) return c.bad(where, "\"rects\" is not a list");
        mask_rule rule;
        rule.glob = e.at("glob").get<std::string>();
        for (size_t k = 0; k < e.at("rects").size(); k++) {
            const json &r = e.at("rects")[k];
            std::string rwhere = where + ".rects[" + std::to_string(k) + "]";
            if (!r.is_object()) return c.bad(rwhere, "not an object");
            if (!c.keys(r, rwhere, {"x", "y", "width", "height"})) return false;
            pixel_rect rect;
            if (!c.integer(r, "x", rwhere, false, &rect.x) || !c.integer(r, "y", rwhere, false, &rect.y) ||
                !c.integer(r, "width", rwhere, true, &rect.width) ||
                !c.integer(r, "height", rwhere, true, &rect.height))
                return false;
            rule.rects.push_back(rect);
        }
        f.rules.push_back(std::move(rule));
    }
    // Bytes that are not valid UTF-8 are replaced here, since dump's default handler would throw.
    f.content = j.dump(-1, ' ', false, json::error_handler_t::replace);
    *out = std::move(f);
    return true;
}

// An empty result means that no rule applies. Rectangles that overlap or repeat across matching
// rules are kept as they are, not merged.
std::vector<pixel_rect> masks_for(const mask_file &masks, const std::string &path) {
    std::vector<pixel_rect> out;
    for (const mask_rule &r : masks.rules)
        if (glob_match(r.glob, path)) out.insert(out.end(), r.rects.begin(), r.rects.end());
    return out;
}
