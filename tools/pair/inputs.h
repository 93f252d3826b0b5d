// The host's checks around the library: inputs that can be opened (and, for
// standard input and pipes, spooled to a file), declared sizes, the
// --max-pixels refusal and the refusal to write over an input.
#ifndef OVIMAR_TOOLS_PAIR_INPUTS_H
#define OVIMAR_TOOLS_PAIR_INPUTS_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pair/image_header.h"

struct input_file {
    std::string shown;  // as the user named it ("-" for standard input)
    std::string path;   // what the library opens: the same, or a spooled copy
    bool spooled = false;
    // The file the data came from, when it is a regular file (also for
    // standard input redirected from one): an output with the same device
    // and inode would replace it.
    bool has_source = false;
    dev_t source_dev = 0;
    ino_t source_ino = 0;
    header_size size;
};

// The largest image the commands decode: by default 16384 x 16384 pixels,
// as declared by the header; --max-pixels N sets another limit and 0
// removes it. Under the default limit a header the host cannot read goes
// on to the library, which says what is wrong with the file; under a
// limit given on the command line it is refused.
constexpr uint64_t kDefaultMaxPixels = uint64_t(16384) * 16384;
struct pixel_limit {
    std::optional<uint64_t> max = kDefaultMaxPixels;  // none: no limit
    bool given = false;                               // set by --max-pixels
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

// false with a message giving the declared size and the limit when the
// header declares more pixels than the limit, or, under a limit given with
// --max-pixels, when the size cannot be read from the header.
bool check_max_pixels(const input_file &in, const pixel_limit &limit, std::string *error);

// Whether out names the same file as one of the inputs: the same device and
// inode when both exist, else the same absolute path after resolving "."
// "..", and symbolic links in the parts that exist.
bool same_file(const std::string &out, const std::string &input);

// Checks an output path against the inputs: false with a message when it
// would replace one of them (also the file standard input is read from) or
// is "-".
bool check_output(const std::string &out, const std::vector<const input_file *> &inputs, std::string *error);

// "WxH", or "unknown size".
std::string size_text(const header_size &size);

bool sizes_differ(const input_file &a, const input_file &b);

// A library message whose reason is "(null)" (the decoder failed without
// saying why) with the host's explanation after it; others as they are.
std::string explain_library_error(std::string message);

// The library names the file it opened; put back the user's name for a
// spooled input (and explain_library_error).
std::string with_shown_names(std::string message, const std::vector<const input_file *> &inputs);

#endif
