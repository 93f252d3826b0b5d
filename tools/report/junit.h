// junit.xml: one testsuite with a testcase per item, for CI test reports.
#ifndef OVIMAR_TOOLS_REPORT_JUNIT_H
#define OVIMAR_TOOLS_REPORT_JUNIT_H

#include <string>

#include "report/model.h"

// The text of junit.xml, as write_report writes it.
std::string report_junit_text(const batch_report &report);

#endif
