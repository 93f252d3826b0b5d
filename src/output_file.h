// Writing an output file so that a failed write loses nothing: the new
// content goes to a temporary file beside the old one and takes its place
// only once every byte is written; files that cannot be replaced that way
// without a visible difference are written in place.
#ifndef OVIMAR_OUTPUT_FILE_H
#define OVIMAR_OUTPUT_FILE_H

struct output_file;

// Opens the output for writing. Returns NULL (nothing created, nothing
// changed) when it cannot be created or opened for writing.
output_file *output_open(const char *path) noexcept;

// Appends bytes to the output; a failure is remembered, and later bytes are
// dropped. Fits the encoders' byte sink (encoded_bytes_fn).
void output_write(void *out, void *data, int size) noexcept;

// Ends the output and releases `out`. When `complete` and every write, the
// flush and the close succeeded, the new content is at the path and the
// result is true. Otherwise the result is false and, except where the file
// had to be written in place, the path holds what it held before.
bool output_finish(output_file *out, bool complete) noexcept;

#endif
