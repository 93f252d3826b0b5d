/* A program built against an installed ovimar: compares an image with itself. */
#include <stdio.h>

#include <ovimar.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const char *json = ovimar_stats(argv[1], argv[1]);
    if (json == NULL) {
        fprintf(stderr, "%s\n", ovimar_last_error());
        return 1;
    }
    puts(json);
    return 0;
}
