// The report page template: index.html beside this header with the script
// bundled from page/*.js by esbuild put inside it (cmake/inline_script.cmake),
// compiled into the host by the build (cmake/embed_file.cmake), so an
// installed ovimar writes the same page as the build tree's.
#ifndef OVIMAR_TOOLS_REPORT_TEMPLATE_H
#define OVIMAR_TOOLS_REPORT_TEMPLATE_H

#include <cstddef>

extern const unsigned char ovimar_report_template[];
extern const std::size_t ovimar_report_template_size;

#endif
