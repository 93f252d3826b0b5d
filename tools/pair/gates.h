// The pass/fail gates shared by compare, the older subcommands and batch:
// their evaluation against a measured pair and their messages (the options
// that set them are cli/gate_options.h). batch adds --fail-on-new and
// --fail-on-missing, which judge items, not pairs.
#ifndef OVIMAR_TOOLS_PAIR_GATES_H
#define OVIMAR_TOOLS_PAIR_GATES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pair/measure.h"
#include "report/model.h"

// The gates (batch_gates) and what a failed gate found (gate_failure) are
// the batch report's records: gate is the option's name without dashes, and
// limit and value are 1 and 1 for the boolean gates.

bool any_measure_gate(const batch_gates &gates);

// The gates that the pair's figures fail (fail-on-new and fail-on-missing
// are not a pair's: batch judges those).
std::vector<gate_failure> check_gates(const batch_gates &gates, const pair_measure &figures, bool size_changed);

// One line naming the gate and both values, e.g.
// "--max-diff-pixels 0 failed: 10 pixels differ".
std::string describe_miss(const gate_failure &miss);

// Compare and batch fail on any differing pixel unless a measuring gate is
// given: a visual-regression check that passes changed images by default
// would hide the changes it exists to catch.
void apply_default_gate(batch_gates *gates);

#endif
