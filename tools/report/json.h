// report.json: the record as JSON (its layout is in the README), and the
// record read back from a report folder for merging shard reports.
#ifndef OVIMAR_TOOLS_REPORT_JSON_H
#define OVIMAR_TOOLS_REPORT_JSON_H

#include <string>

#include "report/model.h"

// The text of report.json, as write_report writes it (indented for people),
// and with compact also the same record without whitespace between its
// tokens, for the page.
std::string report_json_text(const batch_report &report, std::string *compact = nullptr);

// Reads dir/report.json as written by write_report (for merge-reports). The
// paths come back as raw bytes. false with a message in *error on failure.
bool read_report(const std::string &dir, batch_report *report, std::string *error);

#endif
