// Writes the fuzzers' generated seeds: every crafted file of the hostile
// table, the format variants and the pixel-layout files for the one-image
// target, and pairs of crafted files (two-byte length of the first, then
// both) for the two-image target, into DIR/one_image and DIR/two_images;
// the inflater's target gets every stream of the inflater's tests (a flag
// byte, 0 for a zlib stream or 1 for raw DEFLATE, then the stream) in
// DIR/inflate; and the PNG decoder's table, anomalies (the hand-made
// DEFLATE streams among them) and small files go into DIR/png_decode, and
// the JPEG decoder's (made by cjpeg and jpegtran) into DIR/jpeg_decode. The
// host's readers get masks files (DIR/masks: a path line, then the file),
// shard reports of one run, alone and in pairs (DIR/merge_reports), and the
// single-image seeds again for the header reader (DIR/image_header).
// Usage: write_seeds DIR
#include <stdio.h>

#include <filesystem>
#include <string>

#include "deflate_streams.h"
#include "hostile_files.h"
#include "jpeg_files.h"
#include "png_files.h"
#include "report/json.h"
#include "report/model.h"

namespace {

// The shards of one two-shard run with masks and gates, and the same run
// in one shard; their images are the names fuzz_merge_reports.cpp makes.
std::vector<std::string> shard_reports() {
    batch_report run;
    run.expected_dir = "expected";
    run.actual_dir = "actual";
    run.gates.max_diff_pixels = 10;
    run.gates.min_similarity = 99.5;
    run.gates.fail_on_new = true;
    run.options.masks = R"({"masks":[{"glob":"**/*.png","rects":[{"height":2,"width":3,"x":0,"y":1}]}],"version":1})";
    batch_item a;
    a.path = "a.png";
    a.status = "failed";
    a.similarity = 97.25f;
    a.different_pixels = 22;
    a.total_pixels = 800;
    a.expected_size = image_size{40, 20};
    a.actual_size = image_size{40, 20};
    a.failures.push_back({"max-diff-pixels", 10, 22});
    a.expected_image = "images/expected/a.png";
    a.actual_image = "images/actual/a.png";
    a.diff_image = "images/diff/a.png.png";
    a.actual_image_sha256 = std::string(64, 'a');
    a.bounding_box = pixel_rect{1, 2, 5, 6};
    a.regions.push_back({1, 2, 5, 6, 22});
    a.regions_total = 1;
    a.masks.push_back(pixel_rect{0, 1, 3, 2});
    a.different_pixels_outside_masks = 22;
    a.time = 0.25;
    batch_item b;
    b.path = "b.png";
    b.status = "missing";
    b.expected_image = "images/expected/b.png";
    batch_item c;
    c.path = "c.png";
    c.status = "new";
    c.accepted = true;
    c.actual_image = "images/actual/c.png";
    c.failures.push_back({"fail-on-new", 1, 1});
    batch_item d;
    d.path = "d\xff.png";
    d.status = "error";
    d.error = "Failed to load 'd.png': Corrupt PNG";

    std::vector<std::string> texts;
    batch_report one = run;
    one.items = {a, b, c, d};
    texts.push_back(report_json_text(one));
    batch_report first = run, second = run;
    first.shard_count = second.shard_count = 2;
    second.shard_index = 2;
    first.items = {a, b};
    second.items = {c, d};
    texts.push_back(report_json_text(first));
    texts.push_back(report_json_text(second));
    return texts;
}

Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir + "/one_image");
    std::filesystem::create_directories(dir + "/two_images");
    std::filesystem::create_directories(dir + "/png_decode");
    const std::vector<HostileFile> files = hostile_files();
    std::vector<HostileFile> singles = files;
    for (const HostileFile &f : format_variants()) singles.push_back({"variant-" + f.name, "", f.bytes});
    for (const HostileFile &f : layout_files()) singles.push_back({"layout-" + f.name, "", f.bytes});
    for (const HostileFile &f : singles) write_bytes(dir + "/one_image/" + f.name, f.bytes);
    for (size_t i = 0; i < files.size(); i++) {
        const Bytes &a = files[i].bytes;
        const Bytes &b = files[(i * 7 + 3) % files.size()].bytes;
        if (a.size() > 0xFFFF) continue;
        Bytes pair;
        pair.reserve(2 + a.size() + b.size());  // one allocation, the bytes appended in place
        pair.push_back((uint8_t)(a.size() >> 8));
        pair.push_back((uint8_t)a.size());
        pair.insert(pair.end(), a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        write_bytes(dir + "/two_images/pair-" + std::to_string(i), pair);
    }
    std::filesystem::create_directories(dir + "/inflate");
    std::vector<DeflateStream> streams = crafted_streams();
    for (const DeflateStream &s : zlib_made_streams()) streams.push_back(s);
    for (const DeflateStream &s : streams) {
        Bytes seed;
        seed.reserve(1 + s.bytes.size());
        seed.push_back((uint8_t)(s.parse_header ? 0 : 1));
        seed.insert(seed.end(), s.bytes.begin(), s.bytes.end());
        write_bytes(dir + "/inflate/" + s.name, seed);
    }
    std::vector<PngCase> pngs = png_table(true);
    for (const PngCase &c : png_anomalies()) pngs.push_back(c);
    for (const PngCase &c : png_small_files()) pngs.push_back(c);
    for (const PngCase &c : pngs) write_bytes(dir + "/png_decode/" + c.name + ".png", c.bytes);
    std::filesystem::create_directories(dir + "/jpeg_decode");
    std::vector<JpegCase> jpegs;
    if (jpeg_tools_available()) {
        jpegs = jpeg_table(true);
        for (const JpegCase &c : jpeg_anomalies()) jpegs.push_back(c);
        for (const JpegCase &c : jpeg_small_files()) jpegs.push_back(c);
    }
    for (const JpegCase &c : jpegs) write_bytes(dir + "/jpeg_decode/" + c.name + ".jpg", c.bytes);

    std::filesystem::create_directories(dir + "/image_header");
    for (const HostileFile &f : singles) write_bytes(dir + "/image_header/" + f.name, f.bytes);

    std::filesystem::create_directories(dir + "/masks");
    const char *const masks[][2] = {
        {"pages/home/a.png", R"({"version": 1, "masks": [{"glob": "pages/**/*.png", "rects": [{"x": 0, "y": 0, "width": 10, "height": 10}]}]})"},
        {"a.png", R"({"version": 1, "masks": [{"glob": "*.png", "rects": [{"x": -5, "y": 40, "width": 2147483647, "height": 3}]},)"
                  R"( {"glob": "a?png", "rects": []}, {"glob": "**/a.png", "rects": [{"x": 60, "y": 0, "width": 9, "height": 1}]}]})"},
        {"x/y/z/w.png", R"({"version": 1, "masks": [{"glob": "**/**/*/**", "rects": [{"x": 1, "y": 1, "width": 1, "height": 1}]}]})"},
        {"a.png", R"({"version": 1, "masks": []})"},
        {"a.png", R"({"version": 2, "masks": []})"},
        {"a.png", R"({"version": 1, "masks": [{"glob": "", "rects": []}]})"},
        {"a.png", R"({"version": 1, "masks": [{"glob": "a", "rects": [{"x": 0, "y": 0, "width": 0, "height": 1}]}]})"},
        {"a.png", R"({"version": 1, "masks": [{"glob": "a", "rects": [{"x": 1.5, "y": 0, "width": 1, "height": 1, "z": 0}]}]})"},
    };
    int mask_seeds = 0;
    for (const auto &m : masks) {
        write_bytes(dir + "/masks/masks-" + std::to_string(mask_seeds++), text_bytes(std::string(m[0]) + "\n" + m[1]));
    }

    std::filesystem::create_directories(dir + "/merge_reports");
    const std::vector<std::string> reports = shard_reports();
    auto pair_of = [](const std::string &a, const std::string &b) {
        Bytes pair;
        pair.reserve(2 + a.size() + b.size());  // one allocation, the bytes appended in place
        pair.push_back((uint8_t)(a.size() >> 8));
        pair.push_back((uint8_t)a.size());
        pair.insert(pair.end(), a.begin(), a.end());
        pair.insert(pair.end(), b.begin(), b.end());
        return pair;
    };
    write_bytes(dir + "/merge_reports/one-shard", text_bytes(reports[0]));
    write_bytes(dir + "/merge_reports/shard-1-of-2", text_bytes(reports[1]));
    write_bytes(dir + "/merge_reports/two-shards", pair_of(reports[1], reports[2]));
    write_bytes(dir + "/merge_reports/shard-given-twice", pair_of(reports[1], reports[1]));
    write_bytes(dir + "/merge_reports/shards-of-two-runs", pair_of(reports[0], reports[2]));

    printf("wrote %zu, %zu, %zu, %zu and %zu seeds, %d masks files and %zu reports into %s\n", singles.size(), files.size(),
           streams.size(), pngs.size(), jpegs.size(), mask_seeds, reports.size(), dir.c_str());
    return 0;
}
