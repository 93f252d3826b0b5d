// The masks file of a batch (--masks FILE), as the host reads it: the input
// is a tree-relative path (up to the first newline) and then the file. A
// file that reads is applied as a batch applies it: its rules matched
// against the path and a few others, the rectangles clipped to a small
// canvas and cleared from a bitmap of differing pixels, whose regions are
// then labelled. The compact JSON that the report records must read back
// to the same rules. A difference aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "batch/masks.h"
#include "fuzz_common.h"
#include "pair/regions.h"

namespace {

bool same_rules(const mask_file &x, const mask_file &y) {
    if (x.rules.size() != y.rules.size()) return false;
    for (size_t i = 0; i < x.rules.size(); i++)
        if (x.rules[i].glob != y.rules[i].glob || x.rules[i].rects != y.rules[i].rects) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A path of a file in a tree is short; the glob matcher's work grows
    // with the product of the two lengths.
    size_t line = 0;
    while (line < size && data[line] != '\n') line++;
    const std::string path((const char *)data, line < 256 ? line : 256);
    const size_t body = line < size ? line + 1 : size;
    const std::string file = fuzz_path("masks.json");
    if (!fuzz_write(file, data + body, size - body)) return 0;

    mask_file masks;
    std::string error;
    if (!read_mask_file(file, &masks, &error)) {
        if (error.empty()) abort();  // a refusal always says why
        return 0;
    }
    const int64_t w = 64, h = 48;
    std::vector<uint8_t> marks((size_t)(w * h));
    for (size_t i = 0; i < marks.size(); i++) marks[i] = (uint8_t)((i * 7 + i / w) % 3 == 0);
    for (const std::string &p : {path, std::string("a.png"), std::string("pages/home/a.png")}) {
        const std::vector<pixel_rect> rects = clip_to_canvas(masks_for(masks, p), w, h);
        for (const pixel_rect &r : rects)
            if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 || r.x + r.width > w || r.y + r.height > h) abort();
        std::vector<uint8_t> left = marks;
        clear_masked(left.data(), w, h, rects);
        label_changes(left.data(), w, h);
    }

    // What the report records reads back as the same rules.
    const std::string again = fuzz_path("masks-again.json");
    if (!fuzz_write(again, (const uint8_t *)masks.content.data(), masks.content.size())) return 0;
    mask_file reread;
    if (!read_mask_file(again, &reread, &error) || !same_rules(masks, reread) || reread.content != masks.content) {
        fprintf(stderr, "the recorded masks do not read back: %s\n", error.c_str());
        abort();
    }
    return 0;
}
