# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the man page with every groff warning on; a warning or a missing section fails.
# Run as: cmake -DGROFF=<groff> -DPAGE=<page.1> [-DSECTIONS=<A|B|...>] -P check_man_page.cmake
# SECTIONS are required beside the ones every page has.
# -P-cbou: plain text, no bold or underline, so headings can be matched.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -P-cbou ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE rendered
  ERROR_VARIABLE warnings
  TIMEOUT 30)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${warnings}")
endif()

string(REPLACE "|" ";" sections "${SECTIONS}")
foreach(section NAME SYNOPSIS DESCRIPTION "SEE ALSO" ${sections})
  string(REGEX MATCH "\n${section}\n" found "${rendered}")
  if(NOT found)
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()
