# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the man page with every groff warning on; a warning, a missing section, or a
# page referred to but missing from SEE ALSO fails.
# Run as: cmake -DGROFF=<groff> -DPAGE=<page.1> [-DSECTIONS=<A|B|...>] -P check_man_page.cmake
# SECTIONS are required beside the ones every page has.
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)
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

# Every other page the text refers to, as ".BR name (n)", is named in SEE ALSO too, so
# that a section that sends the reader to a page leaves it in the list.
file(STRINGS ${PAGE} source)
set(in_see_also FALSE)
set(referred)
set(listed)
get_filename_component(this_page ${PAGE} NAME)
foreach(line IN LISTS source)
  if(line MATCHES "^\\.SH ")
    set(in_see_also FALSE)
    if(line STREQUAL ".SH SEE ALSO")
      set(in_see_also TRUE)
    endif()
  endif()
  if(line MATCHES "^\\.BR ([^ ]+) \\(([0-9][a-z]*)\\)")
    string(REPLACE "\\-" "-" name "${CMAKE_MATCH_1}")
    set(reference "${name}(${CMAKE_MATCH_2})")
    if(in_see_also)
      list(APPEND listed "${reference}")
    elseif(NOT "${name}.${CMAKE_MATCH_2}" STREQUAL this_page)
      list(APPEND referred "${reference}")
    endif()
  endif()
endforeach()
foreach(reference IN LISTS referred)
  if(NOT reference IN_LIST listed)
    message(FATAL_ERROR "${PAGE} refers to ${reference}, which its SEE ALSO does not name")
  endif()
endforeach()
