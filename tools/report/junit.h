// junit.xml for CI test reports: a testsuite per top-level folder of the
// trees, a testcase per item (classname its folder, name its file name, file
// its path, time its seconds), with the item's images as attachment lines
// ([[ATTACHMENT|path]]) in its system-out.
#ifndef OVIMAR_TOOLS_REPORT_JUNIT_H
#define OVIMAR_TOOLS_REPORT_JUNIT_H

#include <optional>
#include <string>

#include "report/model.h"

// The text of junit.xml, as write_report writes it.
std::string report_junit_text(const batch_report &report);

// The folder that attachment lines put before an image's place in the report
// folder (batch_report::junit_attachment_dir): report_dir as given without a
// base (so a CI system resolves it from where the command ran), report_dir
// relative to *base with one, and report_dir as an absolute path when *base
// is "/". Empty when the lines need no folder (report_dir is "." or base).
std::string junit_attachment_dir(const std::string &report_dir, const std::optional<std::string> &base);

#endif
