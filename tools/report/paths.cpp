/*
 * Turns raw file name bytes into text that the report formats can hold, and back again.
 * good_char_length decides where a character may stand as it is; needs_escaping and escape_all
 * both ask it, so the flag and the escaped text agree. Only text flagged as escaped should go to
 * unescape_path, since an unescaped name may hold a '%' of its own.
 */
#include "report/paths.h"

namespace {

// Length of the valid, XML-representable UTF-8 character at s[i], or 0 when
// the byte there must be escaped.
size_t good_char_length(const unsigned char *s, size_t n, size_t i) {
    unsigned char c = s[i];
    // The bound is tested before the byte is read, so a sequence cut off by the end of the name is
    // refused.
    auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
    };
    if (c < 0x80) return c >= 0x20 ? 1 : 0;
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    // A second byte below 0xA0 would be an overlong form: E0 80 80 would spell U+0000 in three
    // bytes.
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;  // no surrogates
    if (c >= 0xE1 && c <= 0xEF) {
        if (!(cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF))) return 0;
        if (c == 0xEF && s[i + 1] == 0xBF && s[i + 2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
        return 3;
    }
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    // 0x8F caps the code point at U+10FFFF, the last one Unicode has.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool needs_escaping(const std::string &raw) {
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    for (size_t i = 0; i < raw.size();) {
        size_t len = good_char_length(s, raw.size(), i);
        if (len == 0) return true;
        i += len;
    }
    return false;
}

std::string escape_all(const std::string &raw) {
    static const char hex[] = "0123456789ABCDEF";
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    std::string out;
    out.reserve(raw.size() + 8);
    for (size_t i = 0; i < raw.size();) {
        size_t len = good_char_length(s, raw.size(), i);
        // A refused byte is escaped alone and the scan resumes at the next one. The bytes 'a',
        // '%', 0xFF become "a%25%FF".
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

std::string escape_path(const std::string &raw, bool *escaped) {
    bool any = needs_escaping(raw);
    if (escaped) *escaped = any;
    return any ? escape_all(raw) : raw;
}

bool unescape_path(const std::string &text, std::string *raw) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" fails here, "%41" gives 'A'. On failure *raw is left as it
        // was.
        if (i + 2 >= text.size()) return false;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *raw = std::move(out);
    return true;
}

// An empty dir gives name alone, since adding '/' would make it absolute.
std::string join_path(const std::string &dir, const std::string &name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string quoted_path(const std::string &path) { return "'" + escape_path(path, nullptr) + "'"; }
