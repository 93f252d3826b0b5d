/*
 * Builds one warning for a pair whose sizes differ; padded takes precedence over resized, and with
 * neither set the text gives the sizes alone.
 */
#include "pair/pair.h"

#include "pair/output.h"

void warn_on_size_change(const pair_inputs &p, bool resized, bool padded) {
    if (!p.size_changed()) return;
    std::string text = "the images differ in size: '" + p.a.shown + "' is " + size_text(p.a.size) + ", '" +
                       p.b.shown + "' is " + size_text(p.b.size);
    if (padded) text += "; both are padded to the larger width and height for the pixel comparison";
    else if (resized) text += "; the second is resized to the first's size for the pixel comparison";
    print_warning(text);
}
