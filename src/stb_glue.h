// The one unit that compiles the stb implementations (stb_glue.cpp) keeps
// them static; these are the few entry points the rest of the library uses.
#ifndef OVIMAR_STB_GLUE_H
#define OVIMAR_STB_GLUE_H

#include <stddef.h>
#include <stdio.h>

// Each decode runs on this many bytes of freshly zeroed stack below its
// caller, so that what the decoder reads there is the same on every call.
static const size_t kDecoderStackBytes = 64 * 1024;

// Decoding with 4 requested components, exactly as stbi_load decodes the
// file: from the bytes read from a regular file, or from a stream (what
// stbi_load itself does after opening the file). Each forgets any earlier
// failure reason first, so stb_decode_failure() describes this call.
unsigned char *stb_decode_bytes(const unsigned char *bytes, size_t size, int *width, int *height) noexcept;
unsigned char *stb_decode_stream(FILE *stream, int *width, int *height) noexcept;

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
int stb_encode_rgba(image_format format, encoded_bytes_fn *sink, void *context,
                    int w, int h, const unsigned char *rgba) noexcept;

#endif
