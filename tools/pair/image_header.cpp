// The host's own copy of stb_image, used only for its header readers
// (stbi_info); decoding stays in the library.
#include "pair/image_header.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

header_size read_header_size(const std::string &path) {
    header_size h;
    int w = 0, ht = 0, comp = 0;
    if (!stbi_info(path.c_str(), &w, &ht, &comp)) {
        const char *why = stbi_failure_reason();
        h.reason = why ? why : "unreadable header";
        return h;
    }
    h.known = true;
    h.width = w < 0 ? -int64_t(w) : int64_t(w);
    h.height = ht < 0 ? -int64_t(ht) : int64_t(ht);
    return h;
}
