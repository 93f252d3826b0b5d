#include "pair/output.h"

#include <cstdio>

int print_error(const std::string &message) {
    fprintf(stderr, "ovimar: %s\n", message.c_str());
    return EXIT_ERROR;
}

int print_usage_error(const std::string &message, const std::string &command) {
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
    fflush(stdout);
    print_gate_misses(misses);
    return misses.empty() ? EXIT_PASSED : EXIT_GATE_FAILED;
}

std::string percent_text(float value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.9g", double(value));
    return buf;
}

std::string ratio_text(double value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}
