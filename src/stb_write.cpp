// stb_image_write, compiled static into a unit of its own so that its
// sanitizer exclusions (see CMakeLists.txt) cover the encoder only, never
// the decoders in stb_glue.cpp.
#include <limits.h>
#include <stdint.h>

#include "large_alloc.h"
#include "stb_glue.h"

// The encoders' buffers come from the library's allocator, like all its
// other large buffers.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ASSERT(x) ((void)0)
#define STBIW_MALLOC(size) large_malloc(size)
#define STBIW_REALLOC_SIZED(p, old_size, new_size) large_realloc(p, old_size, new_size, false)
#define STBIW_FREE(p) large_free(p)
#include <stb_image_write.h>

bool format_holds_canvas(image_format format, int w, int h) noexcept {
    if (w <= 0 || h <= 0) return false;
    const int64_t bytes = (int64_t)w * h * 4;
    switch (format) {
    case FORMAT_JPEG:
        // The frame header stores each side in 16 bits (stb would write the
        // size modulo 65536), and the encoder indexes the pixels in int.
        return w <= 65535 && h <= 65535 && bytes <= INT_MAX;
    case FORMAT_BMP:
        // The 32-bit file size field, 14 + 108 header bytes plus the pixels,
        // which the encoder computes in int, as it does the pixel offsets.
        return bytes <= (int64_t)INT_MAX - (14 + 108);
    case FORMAT_PNG: break;
    }
    return true;
}

int stb_encode_rgba(image_format format, encoded_bytes_fn *sink, void *context,
                    int w, int h, const unsigned char *rgba) noexcept {
    if (!format_holds_canvas(format, w, h)) return 0;
    switch (format) {
    case FORMAT_JPEG: return stbi_write_jpg_to_func(sink, context, w, h, 4, rgba, 90);
    case FORMAT_BMP: return stbi_write_bmp_to_func(sink, context, w, h, 4, rgba);
    case FORMAT_PNG: break;
    }
    return stbi_write_png_to_func(sink, context, w, h, 4, rgba, w * 4);
}
