// Paths in the report files. Names are raw bytes from the file system;
// report.json, junit.xml and index.html hold them as text that is valid
// UTF-8 and XML 1.0, escaped where needed and recoverable.
#ifndef OVIMAR_TOOLS_REPORT_PATHS_H
#define OVIMAR_TOOLS_REPORT_PATHS_H

#include <string>

// Percent-escaping of a raw file name. Each byte that is not part of valid
// UTF-8 is written %XX (upper-case hex), and so is each byte of a character
// that XML 1.0 cannot hold (the control characters U+0001 to U+001F, U+FFFE
// and U+FFFF), so that junit.xml stays well-formed. When anything was
// escaped, '%' itself is written %25 too, so the name can be recovered.
// Returns the text and sets *escaped (when not null) to whether anything was.
std::string escape_path(const std::string &raw, bool *escaped);

// The inverse of escape_path for a text it escaped (%XX back to bytes).
// false when the text holds a '%' not followed by two hex digits.
bool unescape_path(const std::string &text, std::string *raw);

// Whether escape_path would escape anything in raw.
bool needs_escaping(const std::string &raw);

// raw escaped as escape_path escapes a name that needs it ('%' included),
// whether or not it needs it: for names recorded together under one flag.
std::string escape_all(const std::string &raw);

// dir joined with name by one '/'.
std::string join_path(const std::string &dir, const std::string &name);

// 'PATH', escaped, for messages.
std::string quoted_path(const std::string &path);

#endif
