/* One library call in a fresh process, for timing whole processes
 * (bench/process_bench.sh): the program does nothing but start, load the
 * library (linked, as an application would) and make exactly one call.
 *
 *   ovimar_one_call stats|similarity|perceptual A B
 *   ovimar_one_call diff A B OUT
 *
 * Exit status 0 when the call succeeded, 1 when it failed (its message on
 * standard error), 2 on bad arguments. */
#include <stdio.h>
#include <string.h>

#include <ovimar.h>

int main(int argc, char **argv) {
    const char *call = argc > 1 ? argv[1] : "";
    const int diff = strcmp(call, "diff") == 0;
    int ok;
    if (argc != (diff ? 5 : 4)) {
        fprintf(stderr, "usage: %s stats|similarity|perceptual A B, or diff A B OUT\n", argv[0]);
        return 2;
    }
    if (diff) {
        ok = ovimar_diff(argv[2], argv[3], argv[4]);
    } else if (strcmp(call, "stats") == 0) {
        ok = ovimar_stats(argv[2], argv[3]) != NULL;
    } else if (strcmp(call, "similarity") == 0) {
        ok = ovimar_similarity(argv[2], argv[3]) >= 0.0f;
    } else if (strcmp(call, "perceptual") == 0) {
        ok = ovimar_perceptual(argv[2], argv[3]) >= 0.0f;
    } else {
        fprintf(stderr, "%s: unknown call %s\n", argv[0], call);
        return 2;
    }
    if (!ok) {
        fprintf(stderr, "%s: %s\n", argv[0], ovimar_last_error());
        return 1;
    }
    return 0;
}
