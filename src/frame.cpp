// The housekeeping functions and the process-wide text buffers.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "internal.h"

char s_last_error[1024];
char s_stats_buf[1024];

void clear_error() noexcept {
    s_last_error[0] = '\0';
}

void set_error(const char *message) noexcept {
    strncpy(s_last_error, message, sizeof s_last_error - 1);
    s_last_error[sizeof s_last_error - 1] = '\0';
}

void set_error_fmt(const char *format, ...) noexcept {
    // Formatted into a local buffer first: an argument may point into
    // s_last_error itself (a host passing ovimar_last_error() back as a path).
    char text[sizeof s_last_error];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    memcpy(s_last_error, text, strlen(text) + 1);
}

OVIMAR_EXPORT int ovimar_init(void) noexcept {
    clear_error();
    return 1;
}

OVIMAR_EXPORT void ovimar_cleanup(void) noexcept {
    clear_error();
    s_stats_buf[0] = '\0';
}

OVIMAR_EXPORT const char *ovimar_last_error(void) noexcept {
    return s_last_error;
}
