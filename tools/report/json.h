// report.json: the record as JSON (its layout is in the README), and the
// record read back from a report folder for merging shard reports.
#ifndef OVIMAR_TOOLS_REPORT_JSON_H
#define OVIMAR_TOOLS_REPORT_JSON_H

#include <cstdint>
#include <string>

#include "report/model.h"

// The text of report.json, as write_report writes it (indented for people),
// and with compact also the same record without whitespace between its
// tokens, for the page.
std::string report_json_text(const batch_report &report, std::string *compact = nullptr);

// The most shards a run may have (--shard I/N with N at most this).
constexpr uint64_t kMaxShardCount = 1000000;

// The largest record (report.json, the manifest) read: far above the 11 MB
// of a 20,000-item report.
constexpr uint64_t kMaxRecordBytes = uint64_t(1) << 30;

// Reads path, a regular file of at most kMaxRecordBytes, into *text. false
// with a message naming the file (and the limit) otherwise.
bool read_record_file(const std::string &path, std::string *text, std::string *error);

// Reads dir/report.json as written by write_report (for merge-reports and
// approve; read_record_file's limits). The paths come back as raw bytes.
// false with a message in *error on failure.
bool read_report(const std::string &dir, batch_report *report, std::string *error);

#endif
