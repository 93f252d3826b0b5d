// The difference image's path: the extensions the library writes.
#ifndef OVIMAR_TOOLS_PAIR_CHANGES_H
#define OVIMAR_TOOLS_PAIR_CHANGES_H

#include <string>

// Checks a difference image path before the library is called: an
// extension the library writes (.png, .jpg, .jpeg, .bmp, any case) and a
// folder that exists. false with a message otherwise.
bool check_diff_path(const std::string &path, std::string *error);

#endif
