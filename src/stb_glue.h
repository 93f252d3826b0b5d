// The two units that compile the stb implementations keep them static:
// stb_glue.cpp the decoder and the resizer, stb_write.cpp the encoder.
// These are the few entry points the rest of the library uses.
#ifndef OVIMAR_STB_GLUE_H
#define OVIMAR_STB_GLUE_H

#include <stddef.h>
#include <stdio.h>

// Decoding with 4 requested components, exactly as stbi_load decodes the
// file: from the bytes read from a regular file, or from a stream (what
// stbi_load itself does after opening the file). Both read through
// callbacks that zero whatever a read past the end of the file did not
// fill, so a damaged file decodes the same on every call. Each forgets any earlier
// failure reason first, so stb_decode_failure() describes this call.
unsigned char *stb_decode_bytes(const unsigned char *bytes, size_t size, int *width, int *height) noexcept;
unsigned char *stb_decode_stream(FILE *stream, int *width, int *height) noexcept;

// stb's zlib decoder (the one its PNG reader uses) into a buffer of out_cap
// bytes; parse_header 0 reads a bare DEFLATE stream, as stb does for iPhone
// PNGs. The number of bytes written, or -1 when the stream does not decode
// or its output does not fit (which may record a failure reason).
int stb_zlib_decode(const unsigned char *in, int in_len, int parse_header, unsigned char *out, int out_cap) noexcept;

// The decoder's reason for the last failure on this thread, or NULL.
const char *stb_decode_failure() noexcept;

// stbir_resize_uint8_srgb, packed rows, STBIR_RGBA layout. Returns 1 or 0.
int stb_resize_rgba(const unsigned char *in, int in_w, int in_h,
                    unsigned char *out, int out_w, int out_h) noexcept;

// Encoded output formats of the difference image.
enum image_format { FORMAT_PNG, FORMAT_JPEG, FORMAT_BMP };

// Receives the encoded bytes in order, possibly in several pieces.
typedef void encoded_bytes_fn(void *context, void *data, int size);

// Encodes a packed 4-channel image through stb_image_write's callback
// interface: PNG (RGBA, stride w * 4), JPEG (quality 90, colour only) or
// BMP (32 bits per pixel). Returns the encoder's result (0 on failure).
// Fails (0) without writing a byte when the format cannot hold the canvas.
int stb_encode_rgba(image_format format, encoded_bytes_fn *sink, void *context,
                    int w, int h, const unsigned char *rgba) noexcept;

// Whether a file of the format, as written here, can hold a w x h canvas:
// JPEG sides up to 65535 (and pixel offsets within int), BMP size fields
// up to 2^31 - 1 bytes; PNG has no limit of its own here. Decided before
// any file is opened.
bool format_holds_canvas(image_format format, int w, int h) noexcept;

#endif
