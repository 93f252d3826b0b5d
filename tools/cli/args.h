// Strict reading of option values: every number is checked in full, with a
// message that names the option and says what it accepts.
#ifndef OVIMAR_TOOLS_CLI_ARGS_H
#define OVIMAR_TOOLS_CLI_ARGS_H

#include <cstdint>
#include <string>

// A decimal number (digits, one optional point, an optional exponent; no
// sign other than a leading '-', no "nan", "inf" or hex) in [lo, hi].
bool parse_number(const std::string &option, const std::string &text, double lo, double hi,
                  double *out, std::string *error);

// A decimal integer of digits only, in [lo, hi].
bool parse_count(const std::string &option, const std::string &text, uint64_t lo, uint64_t hi,
                 uint64_t *out, std::string *error);

// "I/N" with 1 <= I <= N.
bool parse_shard(const std::string &option, const std::string &text, int *index, int *count,
                 std::string *error);

#endif
