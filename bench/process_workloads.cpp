// Writes the whole-process benchmark's pairs (bench/process_bench.sh) into a
// folder, each as NAME-a.EXT and NAME-b.EXT:
//   screenshot  the 1920x1080 PNG screenshot pair of the floor benchmark
//               (another button colour, one line of text less);
//   photo-q75   a 4000x3000 crop of the Elephants photo as PNG, against its
//               JPEG re-encode at quality 75;
//   photo-pair  two unrelated 4000x3000 PNG photos: two crops of the photo
//               from different places, the second mirrored;
//   jpeg-pair   the 4000x3000 crop as a progressive 4:2:2 JPEG (cjpeg,
//               quality 90), against a baseline 4:2:2 re-encode of it at
//               quality 75.
//
//   ovimar_process_workloads DIR   (needs mate-backgrounds and cjpeg)
#include <stdio.h>

#include <string>

#include "fixtures.h"
#include "jpeg_files.h"
#include "workloads.h"

namespace {

Image mirrored(const Image &src) {
    Image out(src.width, src.height, {0, 0, 0, 255});
    for (int y = 0; y < src.height; y++)
        for (int x = 0; x < src.width; x++) out.set(x, y, src.at(src.width - 1 - x, y));
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1], bg = kBackgrounds;
    const Image wallpaper = load_image(bg + "/desktop/Ubuntu-Mate-Cold-no-logo.png");
    write_png(dir + "/screenshot-a.png", screenshot(wallpaper, false));
    write_png(dir + "/screenshot-b.png", screenshot(wallpaper, true));
    const Image elephants = load_image(bg + "/abstract/Elephants_5640x3172.jpg");
    const Image photo = crop(elephants, 820, 86, 4000, 3000);
    write_png(dir + "/photo-q75-a.png", photo);
    write_jpeg(dir + "/photo-q75-b.jpg", photo, 75);
    write_png(dir + "/photo-pair-a.png", photo);
    write_png(dir + "/photo-pair-b.png", mirrored(crop(elephants, 1640, 172, 4000, 3000)));
    const Bytes progressive = cjpeg_image(photo, "-progressive -sample 2x1 -quality 90");
    if (progressive.empty()) {
        fprintf(stderr, "cjpeg failed (install libjpeg-turbo-progs: scripts/setup.sh --bench)\n");
        return 2;
    }
    write_bytes(dir + "/jpeg-pair-a.jpg", progressive);
    write_bytes(dir + "/jpeg-pair-b.jpg", cjpeg_image(load_image(dir + "/jpeg-pair-a.jpg"), "-sample 2x1 -quality 75"));
    return 0;
}
