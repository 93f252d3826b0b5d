/*
 * Writes results, errors and warnings to the standard streams and turns them into exit statuses,
 * with the number formatting they share. set_json_errors has to run before the first error for
 * that error to reach standard output as JSON too.
 */
#include "pair/output.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

bool s_json_errors = false, s_json_error_printed = false;

// With --json, the first error also goes to standard output as the one
// object a caller parses.
void print_json_error(const std::string &message) {
    if (!s_json_errors || s_json_error_printed) return;
    s_json_error_printed = true;
    nlohmann::ordered_json j;
    j["status"] = "error";
    j["error"] = message;
    // With the replace handler, bytes that are not valid UTF-8, for instance from a file name,
    // become U+FFFD; the default handler would throw here.
    printf("%s\n", j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    fflush(stdout);
}

}  // namespace

void set_json_errors(bool on) { s_json_errors = on; }

int print_error(const std::string &message) {
    print_json_error(message);
    fprintf(stderr, "ovimar: %s\n", message.c_str());
    return EXIT_ERROR;
}

int print_usage_error(const std::string &message, const std::string &command) {
    print_json_error(message);
    fprintf(stderr, "ovimar: %s\n(see ovimar %s%s--help)\n", message.c_str(), command.c_str(),
            command.empty() ? "" : " ");
    return EXIT_ERROR;
}

void print_warning(const std::string &message) { fprintf(stderr, "ovimar: warning: %s\n", message.c_str()); }

void print_gate_misses(const std::vector<gate_failure> &misses) {
    for (const gate_failure &m : misses) fprintf(stderr, "ovimar: %s\n", describe_miss(m).c_str());
}

int finish_pair_command(const std::string &line, const std::vector<gate_failure> &misses) {
    printf("%s\n", line.c_str());
    // Flushed before standard error is written, so the result line comes ahead of the gate lines
    // when both streams go to one place.
    fflush(stdout);
    print_gate_misses(misses);
    return misses.empty() ? EXIT_PASSED : EXIT_GATE_FAILED;
}

std::string percent_text(float value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.9g", double(value));
    return buf;
}

double two_decimal_value(float value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", double(value));
    // 99.91f widens to about 99.910004, prints as "99.91" and is parsed back as the double 99.91;
    // the widened value stays if parsing fails.
    double d = double(value);
    std::from_chars(buf, buf + strlen(buf), d);
    return d;
}

std::string similarity_text(const pair_measure &m) {
    if (m.similarity_exact) return percent_text(m.similarity);
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", double(m.similarity));
    return buf;
}

std::string ratio_text(double value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}
