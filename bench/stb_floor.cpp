// stb's decode floor as a whole process (bench/process_bench.sh): decodes
// both files with the reference stb build (tests/reference_stb.cpp: stb's
// own file loader with the library's decoding settings, every buffer from
// the C library) and releases them. Nothing else: no comparison, no output.
//
//   ovimar_stb_floor A B
#include <stdio.h>
#include <stdlib.h>

#include "reference_stb.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s A B\n", argv[0]);
        return 2;
    }
    int w = 0, h = 0, wb = 0, hb = 0;
    unsigned char *a = reference_load(argv[1], &w, &h);
    unsigned char *b = reference_load(argv[2], &wb, &hb);
    const int ok = a != nullptr && b != nullptr;
    free(a);
    free(b);
    if (!ok) {
        fprintf(stderr, "%s: %s\n", argv[0], reference_failure_reason());
        return 1;
    }
    return 0;
}
