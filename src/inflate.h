// A fast zlib/DEFLATE decoder that accepts exactly the streams stb_image's own
// zlib decoder accepts, or declines. It is used ahead of stb's decoder: when
// it returns true the bytes are those stb would give; when it returns false
// the caller decodes through stb, which gives stb's verdict and message.
#ifndef OVIMAR_INFLATE_H
#define OVIMAR_INFLATE_H

#include <stddef.h>

// Decodes the zlib stream in[0..in_len) into out[0..out_cap). Returns true only when the whole
// stream (up to and including its final block) decodes and its entire output fits in out_cap;
// *out_len then holds the number of bytes written. Returns false on anything else (an error the
// reference decoder would report, an output longer than out_cap, or anything this decoder does not
// handle); the caller then decodes through stb's own path, which gives stb's verdict and message.
//
// parse_header is stb's flag: nonzero when the stream starts with the two-byte zlib header. The
// bytes of out past *out_len (and all of out on failure) may have been overwritten.
bool inflate_zlib(const unsigned char* in, size_t in_len, int parse_header,
                  unsigned char* out, size_t out_cap, size_t* out_len);

#endif
