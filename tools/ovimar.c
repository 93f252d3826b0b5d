/* ovimar: command-line host for libovimar.
 *
 *   ovimar similarity A B [--min-similarity P]
 *   ovimar stats A B
 *   ovimar diff A B OUT
 *   ovimar perceptual A B [--min-similarity P]
 *
 * Exit status: 0 success, 1 similarity below --min-similarity, 2 error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ovimar.h"

enum { EXIT_OK = 0, EXIT_BELOW = 1, EXIT_ERROR = 2 };

static const char usage[] =
    "usage: ovimar COMMAND A B [OUT] [--min-similarity P]\n"
    "\n"
    "Compares two image files (JPEG, PNG, BMP, GIF, PSD, PIC, PNM, HDR, TGA).\n"
    "The first image's size is the canvas; a second image of another size is\n"
    "resized to it.\n"
    "\n"
    "commands:\n"
    "  similarity A B   print the pixel similarity in percent (0 to 100)\n"
    "  stats A B        print the comparison as one line of JSON\n"
    "  diff A B OUT     write the difference image to OUT: differing pixels red\n"
    "                   on a faded grey copy of A; .jpg/.jpeg give JPEG, .bmp\n"
    "                   BMP, anything else PNG\n"
    "  perceptual A B   print the perceptual similarity in percent, from 64-bit\n"
    "                   DCT hashes (steps of 100/64; sizes need not match)\n"
    "\n"
    "options:\n"
    "  --min-similarity P   with similarity or perceptual: exit 1 when the result\n"
    "                       is below P\n"
    "  -h, --help           show this text\n"
    "\n"
    "exit status: 0 success, 1 below --min-similarity, 2 error (the reason\n"
    "goes to standard error)\n";

/* Used as "return fail();" straight after the library call that failed, so ovimar_last_error still
   speaks of that call. Its value becomes the exit status. */
static int fail(void) {
    fprintf(stderr, "ovimar: %s\n", ovimar_last_error());
    return EXIT_ERROR;
}

/* Reports a mistake in the arguments themselves. Each use comes before the library is called, so
   no image has been read and no output written by then. */
static int bad_usage(const char *what) {
    fprintf(stderr, "ovimar: %s\n(see ovimar --help)\n", what);
    return EXIT_ERROR;
}

int main(int argc, char **argv) {
    /* Four slots fit the longest command line, "diff A B OUT". The nargs test in the loop keeps a
       fifth word from being stored past the end. */
    const char *args[4];
    int nargs = 0;
    /* Kept apart from the value, because 0 is a valid limit and could not also mean "not given". */
    int have_min = 0;
    double min_similarity = 0.0;

    /* Options may stand before, between or after the positional words. Arguments are judged from
       left to right, so --help wins only over what follows it. */
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
            fputs(usage, stdout);
            return EXIT_OK;
        } else if (strcmp(argv[i], "--min-similarity") == 0) {
            char *end = NULL;
            if (i + 1 >= argc) return bad_usage("--min-similarity needs a value");
            /* The ++i consumes the value, so the loop does not take it for a positional word. When
               the option is repeated, the last value holds. */
            min_similarity = strtod(argv[++i], &end);
            /* The first test catches text with no number at its start, including an empty
               argument; the second catches leftovers, as in "90%", where end stops at the percent
               sign. */
            if (end == argv[i] || *end != '\0') return bad_usage("--min-similarity needs a number");
            have_min = 1;
        } else if (nargs < 4) {
            args[nargs++] = argv[i];
        } else {
            return bad_usage("too many arguments");
        }
    }
    if (nargs == 0) return bad_usage("no command given");

    const char *command = args[0];
    const int is_similarity = strcmp(command, "similarity") == 0;
    if (is_similarity || strcmp(command, "perceptual") == 0) {
        /* The count includes the command word: 3 is the command and two paths. */
        if (nargs != 3) return bad_usage("a comparison needs two image paths");
        float s = is_similarity ? ovimar_similarity(args[1], args[2]) : ovimar_perceptual(args[1], args[2]);
        /* Results run from 0 to 100, so a negative one can only signal failure. */
        if (s < 0.0f) return fail();
        /* Nine significant digits give back the exact float. */
        printf("%.9g\n", (double)s);
        /* The result is printed even when it misses the limit. The comparison is strict: a result
           of 95 with P = 95 exits 0. */
        return have_min && s < min_similarity ? EXIT_BELOW : EXIT_OK;
    }
    if (strcmp(command, "stats") == 0) {
        if (nargs != 3) return bad_usage("stats needs two image paths");
        if (have_min) return bad_usage("--min-similarity goes with similarity or perceptual");
        const char *json = ovimar_stats(args[1], args[2]);
        if (json == NULL) return fail();
        puts(json);
        return EXIT_OK;
    }
    if (strcmp(command, "diff") == 0) {
        if (nargs != 4) return bad_usage("diff needs two image paths and an output path");
        if (have_min) return bad_usage("--min-similarity goes with similarity or perceptual");
        /* Here zero means failure, unlike the negative value of the similarity calls and the NULL
           of ovimar_stats. */
        if (!ovimar_diff(args[1], args[2], args[3])) return fail();
        printf("wrote %s\n", args[3]);
        return EXIT_OK;
    }
    /* The command word is checked only after the whole line is parsed, so a malformed option is
       reported before an unknown command. */
    return bad_usage("unknown command");
}
