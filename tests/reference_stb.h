// stb_image's own file loader, built once for the tests and the benchmarks
// with the decoding settings the library gives its own copy of stb: the
// long failure texts, no asserts, zeroed allocations, zero-initialised
// locals, and readers that zero what a read past the end of a file did not
// fill. It is a separate build from the library's stb unit, so that a
// change to how the library allocates cannot change what it is checked
// against, nor the floor it is timed against.
#ifndef OVIMAR_TESTS_REFERENCE_STB_H
#define OVIMAR_TESTS_REFERENCE_STB_H

// stbi_load(path, w, h, &channels, 4), reading the file through stb's
// stdio reader with the zeroing. Any earlier failure reason is forgotten
// first. The result is released with free().
unsigned char *reference_load(const char *path, int *width, int *height) noexcept;

// stbi_load_from_memory(bytes, size, w, h, &channels, 4), likewise: the
// bytes are read as stb's memory reader reads them, through a callback
// reader that zeroes what a short read did not fill. The file's own channel
// count goes to *channels when it is given.
unsigned char *reference_load_memory(const unsigned char *bytes, int size, int *width, int *height,
                                     int *channels = nullptr) noexcept;

// stbi_failure_reason() after reference_load: NULL when stb recorded none.
const char *reference_failure_reason() noexcept;

// stbi_zlib_decode_malloc_guesssize_headerflag(in, in_len, initial_size, out_len, parse_header),
// the zlib decoder stb's PNG reader calls: the output (released with free()) or NULL.
char *reference_zlib_decode(const unsigned char *in, int in_len, int initial_size, int *out_len,
                            int parse_header) noexcept;

#endif
