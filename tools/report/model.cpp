/*
 * Classifies batch items and derives figures from a report. An item is an error, a failure or ok,
 * and exactly one of these holds; the status strings, the accepted flag and the gate failures
 * decide which. report_ok needs every item to be ok, so an empty report passes.
 */
#include "report/model.h"

#include <algorithm>

#ifndef OVIMAR_VERSION_STRING
#error "OVIMAR_VERSION_STRING must be defined by the build"
#endif

bool item_is_error(const batch_item &item) {
    return item.status != "passed" && item.status != "failed" && item.status != "new" && item.status != "missing";
}

bool item_is_failure(const batch_item &item) {
    // Accepting an item clears its failures but never an error. Past this point a gate failure is
    // enough, even when the status is "new" or "passed".
    if (item_is_error(item) || item.accepted) return false;
    return item.status == "failed" || !item.failures.empty();
}

bool item_ok(const batch_item &item) { return !item_is_error(item) && !item_is_failure(item); }

bool report_ok(const batch_report &report) {
    for (const auto &item : report.items)
        if (item_is_error(item) || item_is_failure(item)) return false;
    return true;
}

std::vector<const batch_item *> sorted_items(const batch_report &report) {
    std::vector<const batch_item *> items;
    // The pointers lead into report.items, so the report must outlive them and its items must not
    // be added or removed meanwhile. Items with equal paths keep their order.
    items.reserve(report.items.size());
    for (const auto &item : report.items) items.push_back(&item);
    std::stable_sort(items.begin(), items.end(),
                     [](const batch_item *a, const batch_item *b) { return a->path < b->path; });
    return items;
}

report_totals count_items(const batch_report &report) {
    report_totals t;
    for (const auto &item : report.items) {
        t.items++;
        // Accepted items leave their measured status uncounted.
        if (item.accepted && !item_is_error(item)) t.accepted++;
        else if (item.status == "passed") t.passed++;
        else if (item.status == "failed") t.failed++;
        else if (item.status == "new") t.fresh++;
        else if (item.status == "missing") t.missing++;
        else t.error++;  // an unknown status is never counted as a pass
    }
    return t;
}

std::optional<double> diff_ratio(const batch_item &item) {
    if (!item.different_pixels || !item.total_pixels || *item.total_pixels == 0) return std::nullopt;
    return static_cast<double>(*item.different_pixels) / static_cast<double>(*item.total_pixels);
}

std::string report_version(const batch_report &report) {
    return report.ovimar_version.empty() ? std::string(OVIMAR_VERSION_STRING) : report.ovimar_version;
}
