// Reading a whole file the host takes from outside (a masks file, a
// report's record) with a limit on its size, so that a device, a FIFO or a
// huge file cannot make it read without end.
#ifndef OVIMAR_TOOLS_REPORT_BOUNDED_FILE_H
#define OVIMAR_TOOLS_REPORT_BOUNDED_FILE_H

#include <cstdint>
#include <string>

enum class bounded_read { ok, cannot_read, not_regular, too_large };

// Reads path into *text when it is a regular file of at most max_bytes,
// also while it is read (a file that grows past the limit is refused). For
// cannot_read, *error_number is the system's errno.
bounded_read read_bounded_file(const std::string &path, uint64_t max_bytes, std::string *text, int *error_number);

#endif
