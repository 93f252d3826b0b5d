# Puts the bundled page script into the report page template:
#   cmake -DTEMPLATE=index.html -DSCRIPT=bundle.js -DOUTPUT=page.html -P inline_script.cmake
# The template holds @OVIMAR_REPORT_SCRIPT@ once, inside its <script> element.
# The script may not hold "</script" (which would end the element) nor the
# report data's placeholder.
file(READ "${TEMPLATE}" page)
file(READ "${SCRIPT}" script)
string(TOLOWER "${script}" lower)
string(FIND "${lower}" "</script" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds \"</script\", which would end the page's script element")
endif()
string(FIND "${script}" "@OVIMAR_REPORT_JSON@" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds the report data's placeholder")
endif()
string(FIND "${page}" "@OVIMAR_REPORT_SCRIPT@" first)
string(FIND "${page}" "@OVIMAR_REPORT_SCRIPT@" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
  message(FATAL_ERROR "${TEMPLATE} must hold @OVIMAR_REPORT_SCRIPT@ exactly once")
endif()
string(REPLACE "@OVIMAR_REPORT_SCRIPT@" "${script}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
