// The report folder: report.json, junit.xml and index.html written into it
// from one record, and the previous report removed from it.
#ifndef OVIMAR_TOOLS_REPORT_FOLDER_H
#define OVIMAR_TOOLS_REPORT_FOLDER_H

#include <string>

#include "report/model.h"

// Writes report.json, junit.xml and index.html into dir (created if needed;
// image copies and diff images are the caller's job and are written before).
// Removes the previous report first, writes each file under a temporary name
// in dir and renames it into place, report.json last. Returns false with a
// message in *error when anything could not be written.
bool write_report(const std::string &dir, const batch_report &report, std::string *error);

// Removes the previous run's report.json, junit.xml and index.html from dir
// (report.json first), so that a run that is interrupted leaves nothing that
// reads as its own result. Called at the very start of a batch run. false
// with a message in *error when one of them exists and cannot be removed.
bool remove_previous_report(const std::string &dir, std::string *error);

// Whether DIR/images is an earlier run's: the folder holds a report, or
// images/ holds nothing but the expected, actual and diff folders a run
// writes (an interrupted run leaves those without a report). Anything else
// there is not ours to remove.
bool earlier_report_images(const std::string &dir);

#endif
