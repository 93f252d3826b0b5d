// The host's conventions for exit statuses, standard error and numbers.
#ifndef OVIMAR_TOOLS_PAIR_OUTPUT_H
#define OVIMAR_TOOLS_PAIR_OUTPUT_H

#include <string>
#include <vector>

#include "pair/gates.h"

// 0: every gate passed; 1: a gate failed (each failure named on standard
// error); 2: an error (bad arguments, unreadable input, unwritable output).
enum exit_status { EXIT_PASSED = 0, EXIT_GATE_FAILED = 1, EXIT_ERROR = 2 };

// With on (--json anywhere on the command line), print_error and
// print_usage_error also print {"status":"error","error":MESSAGE} on
// standard output, once.
void set_json_errors(bool on);

// "ovimar: MESSAGE" on standard error; returns EXIT_ERROR.
int print_error(const std::string &message);
// The same with a hint to the command's --help.
int print_usage_error(const std::string &message, const std::string &command);
void print_warning(const std::string &message);
// One "ovimar: --GATE LIMIT failed: ..." line per failed gate.
void print_gate_misses(const std::vector<gate_failure> &misses);
// How a two-image command ends: its line on standard output, then each
// failed gate on standard error; returns the exit status.
int finish_pair_command(const std::string &line, const std::vector<gate_failure> &misses);

// A percentage as printed everywhere: nine significant digits, which give
// back the exact float.
std::string percent_text(float value);
// The similarity as printed: percent_text when exact, else the two
// decimals it was read from.
std::string similarity_text(const pair_measure &m);
// The two-decimal figure a float was read from, as the nearest double
// (99.91f gives 99.91), for JSON.
double two_decimal_value(float value);
// A ratio with six significant digits for people (JSON has it exactly).
std::string ratio_text(double value);

#endif
