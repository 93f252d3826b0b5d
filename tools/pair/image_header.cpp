// The host's own copy of stb_image, used for its header readers (stbi_info)
// and to read back the difference images that the library writes; the
// inputs are decoded by the library alone.
#include "pair/image_header.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// stb_image_write's PNG writer compresses through zlib (its own deflate is
// several times slower): the fastest level, and runs only, which is what an
// overlay's rows are once filtered.
unsigned char *zlib_compress(unsigned char *data, int size, int *out_size, int /*quality*/) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return nullptr;
    uLong bound = deflateBound(&z, uLong(size));
    auto *out = static_cast<unsigned char *>(std::malloc(bound));
    if (!out) {
        deflateEnd(&z);
        return nullptr;
    }
    z.next_in = data;
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(bound);
    int rc = deflate(&z, Z_FINISH);
    *out_size = int(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        std::free(out);
        return nullptr;
    }
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS zlib_compress
#define STBIW_CRC32(buffer, len) static_cast<unsigned int>(crc32(0, buffer, uInt(len)))
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// stb's PIC info call refuses more than 2^28 pixels and reads the channel
// packets after the size, but its loader takes any canvas of under 2^31
// bytes and allocates (and fills) it before it reads the packets. So where
// the info call refuses a PIC file, its declared size is read here: the
// 16-bit big-endian width and height after the 88-byte header and "PICT".
bool read_pic_size(const std::string &path, int *w, int *h) {
    unsigned char head[96];
    FILE *f = std::fopen(path.c_str(), "rbe");
    if (!f) return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char magic[4] = {0x53, 0x80, 0xF6, 0x34};
    if (got < sizeof head || std::memcmp(head, magic, 4) != 0 || std::memcmp(head + 88, "PICT", 4) != 0) return false;
    *w = head[92] << 8 | head[93];
    *h = head[94] << 8 | head[95];
    return true;
}

}  // namespace

header_size read_header_size(const std::string &path) {
    header_size h;
    int w = 0, ht = 0, comp = 0;
    // Opened here, close-on-exec, so that the batch's workers never inherit it.
    FILE *f = std::fopen(path.c_str(), "rbe");
    const int info = f ? stbi_info_from_file(f, &w, &ht, &comp) : 0;
    if (!f) stbi__err("can't fopen", "Unable to open file");
    if (f) std::fclose(f);
    if (!info) {
        const char *why = stbi_failure_reason();
        if (!read_pic_size(path, &w, &ht)) {
            h.reason = why ? why : "unreadable header";
            return h;
        }
    }
    h.known = true;
    h.width = w < 0 ? -int64_t(w) : int64_t(w);
    h.height = ht < 0 ? -int64_t(ht) : int64_t(ht);
    return h;
}

bool encode_png_rgba(const unsigned char *pixels, int width, int height, std::string *png) {
    // stb_image_write counts the filtered rows' bytes in an int.
    if (width <= 0 || height <= 0 || int64_t(width) * 4 + 1 > INT_MAX / int64_t(height)) return false;
    png->clear();
    // The overlay is runs of one colour: the "sub" filter makes each run
    // zeros, which zlib's run-length mode packs tightly and fast.
    stbi_write_force_png_filter = 1;
    auto sink = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), size_t(size));
    };
    return stbi_write_png_to_func(sink, png, width, height, 4, pixels, width * 4) != 0;
}

bool encode_png(const unsigned char *pixels, int width, int height, int channels, std::string *png) {
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        int64_t(width) * channels + 1 > INT_MAX / int64_t(height))
        return false;
    png->clear();
    stbi_write_force_png_filter = -1;
    auto sink = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), size_t(size));
    };
    return stbi_write_png_to_func(sink, png, width, height, channels, pixels, width * channels) != 0;
}
