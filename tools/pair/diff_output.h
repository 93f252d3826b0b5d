// The difference image's output file, as the host sees it around the
// library's call: the place checked and opened before the call, and, when
// the library could not write it, the reason added after its message.
#ifndef OVIMAR_TOOLS_PAIR_DIFF_OUTPUT_H
#define OVIMAR_TOOLS_PAIR_DIFF_OUTPUT_H

#include <string>

#include "pair/image_header.h"
#include "pair/judge.h"
#include "pair/pair.h"

// Before the library is called: an extension it writes and a folder that
// exists (check_diff_path), an existing output that opens for writing (it
// is not truncated) or else a folder the process may create it in, and a
// canvas (the first image's declared size, when known) that the format can
// hold: JPEG at most 65535 pixels a side, BMP files under 2 GiB. false with
// a message that gives the system's reason or the format's limit.
// what names the file in the messages.
bool check_diff_output(const std::string &path, const header_size &canvas, std::string *error,
                       const char *what = "the difference image");

// Writes the measured pair's difference image. On failure *error is the
// library's message (with the user's names for spooled inputs), and when
// the output could not be written, the reason after it: the system's, or
// that the encoder may have run out of memory when the place was writable.
bool write_diff(const pair_inputs &pair, pair_judgement &judged, const std::string &path, std::string *error);

// The same for the composite image (first | difference | second), side by
// side or, when vertical, stacked.
bool write_composite(const pair_inputs &pair, pair_judgement &judged, const std::string &path, bool vertical,
                     std::string *error);

// The system's reason for a failed write from the errno the library's call
// left ("No space left on device", "File too large (the file size limit,
// ulimit -f, is N bytes)"), or "" when errno names no write failure.
std::string write_failure_reason(int saved_errno);

#endif
