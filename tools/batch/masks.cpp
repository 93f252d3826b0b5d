/*
 * Reads a JSON list of glob rules with pixel rectangles and picks the rectangles that apply to a
 * path. read_mask_file goes from bounded text to parsed JSON to checked rules, and stops at the
 * first problem with a message that names the file. masks_for then tries each rule's glob on a
 * path through glob_match, which turns the glob into tokens and runs them as a small state
 * machine. Types are checked before values are read, so a wrong field ends in a message rather
 * than a JSON exception.
 */
#include "batch/masks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "report/bounded_file.h"

namespace {

// A glob as a sequence of tokens, matched by following every state at
// once (memory linear in the glob, time in the glob times the path).
enum class token_kind : uint8_t { literal, one, star, double_star };
struct glob_token {
    token_kind kind;
    char c;            // literal
    bool slash_after;  // double_star followed by '/': it may also match no folder at all
};

std::vector<glob_token> tokens_of(const std::string &glob) {
    std::vector<glob_token> t;
    for (size_t i = 0; i < glob.size(); i++) {
        if (glob[i] == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            // The slash is only looked at here and still becomes a literal token of its own;
            // close_states counts on that when it jumps two tokens ahead.
            t.push_back({token_kind::double_star, 0, i + 2 < glob.size() && glob[i + 2] == '/'});
            i++;
        } else if (glob[i] == '*') {
            t.push_back({token_kind::star, 0, false});
        } else if (glob[i] == '?') {
            t.push_back({token_kind::one, 0, false});
        } else {
            t.push_back({token_kind::literal, glob[i], false});
        }
    }
    return t;
}

// A state's flags: kLive, and kFresh when it was entered now (not kept
// by a star that went on matching): "**/" may match no folder only where
// the "**" matched nothing.
constexpr uint8_t kLive = 1, kFresh = 2;

// Adds the states reached without consuming a character (a star matching
// nothing, "**/" matching no folder). They only lead forward, so one pass
// in order is enough.
void close_states(const std::vector<glob_token> &t, std::vector<uint8_t> *states) {
    std::vector<uint8_t> &s = *states;
    for (size_t i = 0; i < t.size(); i++) {
        if (!s[i]) continue;
        // State i means that the first i tokens are matched. The vector has one entry more than
        // there are tokens, so i + 1 always exists.
        if (t[i].kind == token_kind::star || t[i].kind == token_kind::double_star) s[i + 1] |= kLive | kFresh;
        if (t[i].kind == token_kind::double_star && t[i].slash_after && (s[i] & kFresh)) s[i + 2] |= kLive | kFresh;
    }
}

}  // namespace

// cur holds the states live before a character and next those after it, so a glob with many stars
// never backtracks. Bytes are compared, with case. An empty glob matches only the empty path.
bool glob_match(const std::string &glob, const std::string &path) {
    const std::vector<glob_token> t = tokens_of(glob);
    const size_t n = t.size();
    std::vector<uint8_t> cur(n + 1, 0), next(n + 1, 0);
    cur[0] = kLive | kFresh;
    close_states(t, &cur);
    for (char c : path) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t i = 0; i < n; i++) {
            if (!cur[i]) continue;
            const glob_token &k = t[i];
            switch (k.kind) {
            case token_kind::literal:
                if (c == k.c) next[i + 1] |= kLive | kFresh;
                break;
            case token_kind::one:
                if (c != '/') next[i + 1] |= kLive | kFresh;
                break;
            case token_kind::star:
                if (c != '/') next[i] |= kLive;
                break;
            case token_kind::double_star:
                // Stays live without kFresh, as the "**" has now consumed something and the
                // no-folder jump no longer applies.
                next[i] |= kLive;
                break;
            }
        }
        close_states(t, &next);
        for (uint8_t v : next) any = any || v;
        // With no live state left, no later character can bring one back.
        if (!any) return false;
        cur.swap(next);
    }
    // Only state n counts: any other live state still has tokens waiting for characters that the
    // path no longer has.
    return cur[n] != 0;
}

namespace {

using json = nlohmann::json;

// The checks shared by all levels of the file. error is borrowed from the caller and must outlive
// the checker.
struct checker {
    std::string file;
    std::string *error;

    // Always returns false, so that a caller can report and leave in one statement.
    bool bad(const std::string &where, const std::string &what) {
        *error = "--masks '" + file + "': " + where + ": " + what;
        return false;
    }
    // j must be an object. Unknown keys are reported before missing ones, so a misspelt key is
    // named itself. After true, at() finds each allowed key.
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
        // The type test comes first because get would throw on a text. The unsigned test is needed
        // because a huge value wraps as int64_t: 18446744073709551611 becomes -5, which would pass
        // as an x.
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

namespace {

// The masks file's text: a regular file of at most kMaxMaskFileBytes.
bool read_mask_text(const std::string &path, std::string *text, std::string *error) {
    int e = 0;
    switch (read_bounded_file(path, kMaxMaskFileBytes, text, &e)) {
    case bounded_read::ok:
        return true;
    case bounded_read::cannot_read:
        *error = "--masks '" + path + "': cannot read it: " + strerror(e);
        return false;
    case bounded_read::not_regular:
        *error = "--masks '" + path + "': it is not a regular file";
        return false;
    case bounded_read::too_large:
        *error = "--masks '" + path + "': it is larger than 16 MiB, the most a masks file may hold";
        return false;
    }
    return false;
}

}  // namespace

bool read_mask_file(const std::string &path, mask_file *out, std::string *error) {
    std::string text;
    if (!read_mask_text(path, &text, error)) return false;
    checker c{path, error};
    json j;
    try {
        // Only the parsing is inside the try; what follows must test each type itself.
        j = json::parse(text);
    } catch (const json::exception &e) {
        *error = "--masks '" + path + "': not valid JSON (" + e.what() + ")";
        return false;
    }
    if (!j.is_object()) return c.bad("the file", "not a JSON object");
    if (!c.keys(j, "the file", {"version", "masks"})) return false;
    if (j.at("version") != 1) return c.bad("\"version\"", "must be 1, not " + j.at("version").dump());
    if (!j.at("masks").is_array()) return c.bad("\"masks\"", "not a list");
    // Filled aside, so *out changes only when the whole file is accepted.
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
        // Counted in bytes. The limit also bounds the work of glob_match, which grows with the
        // glob's length times the path's.
        if (rule.glob.size() > kMaxGlobBytes) return c.bad(where, "\"glob\" is longer than 4096 bytes, the most a glob may hold");
        // An empty list is accepted and gives a rule that adds no rectangles.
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
    // Written from the parsed value, so the file's spacing does not show, nor its key order, as
    // json keeps keys sorted. The replace handler avoids the exception that dump would otherwise
    // throw on invalid UTF-8, here outside the try.
    f.content = j.dump(-1, ' ', false, json::error_handler_t::replace);
    *out = std::move(f);
    return true;
}

// Rules add up rather than override: a path matched by two rules gets both lists, with overlaps
// and repeats kept.
std::vector<pixel_rect> masks_for(const mask_file &masks, const std::string &path) {
    std::vector<pixel_rect> out;
    for (const mask_rule &r : masks.rules)
        if (glob_match(r.glob, path)) out.insert(out.end(), r.rects.begin(), r.rects.end());
    return out;
}
