// JSON statistics: the whole comparison record as one line of JSON.
#include <locale.h>
#include <stdio.h>

#include "internal.h"

int format_stats(const image_metrics &m, char *buf, size_t size) noexcept {
    // %.2f follows the thread's locale; a host that set one with a decimal
    // comma would get "25,00", which is not JSON. Format in the C locale
    // and give the thread its own locale back afterwards.
    locale_t c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    if (c_locale == (locale_t)0) {
        set_error("Out of memory formatting statistics");
        return 0;
    }
    locale_t previous = uselocale(c_locale);
    snprintf(buf, size,
             "{\"identical\":%s,\"similarity\":%.2f,\"different_pixels\":%llu,\"total_pixels\":%llu}",
             m.identical ? "true" : "false", (double)m.similarity,
             (unsigned long long)m.different_pixels, (unsigned long long)m.total_pixels);
    uselocale(previous);
    freelocale(c_locale);
    return 1;
}

OVIMAR_EXPORT const char *ovimar_stats(const char *path_a, const char *path_b) noexcept {
    image_metrics m;
    if (!compute_metrics(path_a, path_b, &m)) return nullptr;
    if (!format_stats(m, s_stats_buf, sizeof s_stats_buf)) return nullptr;
    return s_stats_buf;
}
