#include "report/html.h"

#include <cstring>

#include "report/template.h"

namespace {

const char *const kPlaceholder = "@OVIMAR_REPORT_JSON@";

}  // namespace

bool report_html_text(const std::string &json_text, std::string *html, std::string *error) {
    std::string page(reinterpret_cast<const char *>(ovimar_report_template), ovimar_report_template_size);
    size_t at = page.find(kPlaceholder);
    if (at == std::string::npos || page.find(kPlaceholder, at + 1) != std::string::npos) {
        if (error) *error = "the report page template must hold its placeholder exactly once";
        return false;
    }
    // Inside the <script> block: '<' as \u003c, so neither "</script" nor
    // "<!--" can end it. In JSON '<' only occurs inside strings, where the
    // escape reads back as the same character.
    std::string data;
    data.reserve(json_text.size() + 64);
    for (char c : json_text) {
        if (c == '<') data += "\\u003c";
        else data += c;
    }
    page.replace(at, std::strlen(kPlaceholder), data);
    *html = std::move(page);
    return true;
}
