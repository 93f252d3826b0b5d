/* The public header is plain C: this file is compiled as C99 with
 * -pedantic -Werror and calls every declared function once. */
#include "ovimar.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    if (ovimar_init() != 1) return 1;
    if (ovimar_similarity(NULL, NULL) != -1.0f) return 1;
    if (strcmp(ovimar_last_error(), "Null image path or metrics pointer") != 0) return 1;
    if (ovimar_stats(NULL, NULL) != NULL) return 1;
    if (ovimar_diff(NULL, NULL, "") != 0) return 1;
    if (ovimar_perceptual("", "") != -1.0f) return 1;
    ovimar_cleanup();
    if (ovimar_last_error()[0] != '\0') return 1;
    puts("ok   the public header compiles and links as C");
    return 0;
}
