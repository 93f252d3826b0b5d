// index.html: the page template with the report's JSON put into it.
#ifndef OVIMAR_TOOLS_REPORT_HTML_H
#define OVIMAR_TOOLS_REPORT_HTML_H

#include <string>

// The page for json_text (report.json's record, compact), as write_report
// writes it.
// false with a message when the page template lacks its placeholder.
bool report_html_text(const std::string &json_text, std::string *html, std::string *error);

#endif
