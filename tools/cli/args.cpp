/*
 * Turns option text into checked numbers. Each parser tests the spelling first, then the range,
 * and writes its outputs only on success, so a caller can put a default there beforehand. On
 * failure it returns false with a message that names the option and quotes the text. parse_shard
 * is built on parse_count.
 */
#include "cli/args.h"

#include "report/json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts [-]digits[.digits][(e|E)[+|-]digits] with at least one digit in
// the mantissa; strtod alone would also take spaces, "nan", "inf" and hex.
bool decimal_syntax(const std::string &s) {
    size_t i = 0, n = s.size();
    if (i < n && s[i] == '-') i++;
    size_t digits = 0;
    while (i < n && is_digit(s[i])) i++, digits++;
    // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "-"
    // fail.
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && is_digit(s[i])) i++, digits++;
    }
    if (digits == 0) return false;
    // An exponent mark needs at least one digit after it: "1e5" and "1e-5" pass, "1e" and "1e+" do
    // not.
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) i++, exp_digits++;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

std::string shown(const std::string &text) { return "'" + text + "'"; }

std::string range_text(double lo, double hi) {
    // With 17 significant digits a double takes at most 24 characters, so two of them and the
    // words fit easily.
    char buf[96];
    snprintf(buf, sizeof buf, "from %.17g to %.17g", lo, hi);
    return buf;
}

}  // namespace

bool parse_number(const std::string &option, const std::string &text, double lo, double hi,
                  double *out, std::string *error) {
    if (!decimal_syntax(text)) {
        *error = option + ": " + shown(text) + " is not a number (expected a number " + range_text(lo, hi) + ")";
        return false;
    }
    errno = 0;
    double v = strtod(text.c_str(), nullptr);
    // Text such as "1e999" has valid syntax but converts to infinity, which is refused here even
    // if hi is very large.
    if (!std::isfinite(v) || v < lo || v > hi) {
        *error = option + ": " + shown(text) + " is out of range (expected a number " + range_text(lo, hi) + ")";
        return false;
    }
    *out = v == 0 ? 0.0 : v;  // no negative zero
    return true;
}

bool parse_count(const std::string &option, const std::string &text, uint64_t lo, uint64_t hi,
                 uint64_t *out, std::string *error) {
    bool digits = !text.empty();
    for (char c : text) digits = digits && is_digit(c);
    if (!digits) {
        *error = option + ": " + shown(text) + " is not a whole number";
        return false;
    }
    uint64_t v = 0;
    bool overflow = false;
    for (char c : text) {
        unsigned d = unsigned(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and is taken; a 6 lowers
        // the bound to 1844674407370955160 and sets the flag.
        if (v > (UINT64_MAX - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow || v < lo || v > hi) {
        *error = option + ": " + shown(text) + " is out of range (expected a whole number from " +
                 std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    *out = v;
    return true;
}

bool parse_shard(const std::string &option, const std::string &text, int *index, int *count,
                 std::string *error) {
    size_t slash = text.find('/');
    uint64_t i = 0, n = 0;
    std::string ignored;
    // The split is at the first slash, so "2/3/4" fails on the "3/4" part. The messages from
    // parse_count are dropped in favour of one that shows the whole text.
    if (slash == std::string::npos || !parse_count(option, text.substr(0, slash), 1, kMaxShardCount, &i, &ignored) ||
        !parse_count(option, text.substr(slash + 1), 1, kMaxShardCount, &n, &ignored) || i > n) {
        *error = option + ": " + shown(text) + " is not a shard I/N with 1 <= I <= N";
        return false;
    }
    *index = int(i);
    *count = int(n);
    return true;
}
