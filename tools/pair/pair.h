// The two inputs of a two-image subcommand, and the size-change warning.
#ifndef OVIMAR_TOOLS_PAIR_PAIR_H
#define OVIMAR_TOOLS_PAIR_PAIR_H

#include <string>
#include <vector>

#include "pair/inputs.h"

struct pair_inputs {
    input_file a, b;
    std::vector<const input_file *> list() const { return {&a, &b}; }
    bool size_changed() const { return sizes_differ(a, b); }
    // A library message with the user's names for spooled inputs.
    std::string library_error(const std::string &message) const { return with_shown_names(message, list()); }
};

// Warns on standard error when both sizes are known and differ, saying how
// the pixels were compared.
void warn_on_size_change(const pair_inputs &pair, bool resized, bool padded = false);

#endif
