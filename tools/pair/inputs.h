// The host's checks around the library: inputs that can be opened (and, for
// standard input and pipes, spooled to a file), declared sizes, the
// --max-pixels refusal and the refusal to write over an input.
#ifndef OVIMAR_TOOLS_PAIR_INPUTS_H
#define OVIMAR_TOOLS_PAIR_INPUTS_H

#include <optional>
#include <string>
#include <vector>

#include "pair/image_header.h"

struct input_file {
    std::string shown;  // as the user named it ("-" for standard input)
    std::string path;   // what the library opens: the same, or a spooled copy
    bool spooled = false;
    header_size size;
};

// Checks that arg names something readable that is not a directory and
// reads its header. "-" (standard input) and other files that are not
// regular (pipes, process substitution) are copied into a temporary file
// first, removed at exit or on SIGINT/SIGTERM/SIGHUP. false with a message
// that tells a missing file, a directory and a permission problem apart.
bool open_input(const std::string &arg, input_file *in, std::string *error);

// Creates an empty file TMPDIR/PREFIX-XXXXXXSUFFIX (mkstemps), removed like
// the spooled inputs at exit or on a signal, or by remove_temp_file. false
// with a message when it cannot be made.
bool make_temp_file(const std::string &prefix, const std::string &suffix, std::string *path, std::string *error);
void remove_temp_file(const std::string &path);

// false with a message giving the declared size when max_pixels is set and
// the header declares more, or when the size cannot be read from the header.
bool check_max_pixels(const input_file &in, std::optional<uint64_t> max_pixels, std::string *error);

// Whether out names the same file as one of the inputs: the same device and
// inode when both exist, else the same absolute path after resolving "."
// "..", and symbolic links in the parts that exist.
bool same_file(const std::string &out, const std::string &input);

// Checks an output path against the inputs: false with a message when it
// would replace one of them or is "-".
bool check_output(const std::string &out, const std::vector<const input_file *> &inputs, std::string *error);

// "WxH", or "unknown size".
std::string size_text(const header_size &size);

bool sizes_differ(const input_file &a, const input_file &b);

// The library names the file it opened; put back the user's name for a
// spooled input.
std::string with_shown_names(std::string message, const std::vector<const input_file *> &inputs);

#endif
