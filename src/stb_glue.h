// The one unit that compiles the stb implementations (stb_glue.cpp) keeps
// them static; these are the few entry points the rest of the library uses.
#ifndef OVIMAR_STB_GLUE_H
#define OVIMAR_STB_GLUE_H

// stbi_load of a file with 4 requested components. Forgets any earlier
// failure reason first, so stb_decode_failure() describes this call only.
unsigned char *stb_decode_file(const char *path, int *width, int *height) noexcept;

// The decoder's reason for the last failure on this thread, or NULL.
const char *stb_decode_failure() noexcept;

// stbir_resize_uint8_srgb, packed rows, STBIR_RGBA layout. Returns 1 or 0.
int stb_resize_rgba(const unsigned char *in, int in_w, int in_h,
                    unsigned char *out, int out_w, int out_h) noexcept;

#endif
