# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and the Debian package.
# `cmake --install` lays out bin/<program> for every program, share/man/man1/<page>.gz for
# every manual page, share/bash-completion/completions/<program>, and share/doc/velmora/
# with the changelog, the copyright file, the README's quick start and examples/;
# `cpack` turns the same layout into velmora_<version>_<arch>.deb under /usr. Nothing
# is installed that only a .deb needs, so a prefix holds only what the programs use.
include(GNUInstallDirs)

# Installing and packing take what is built and build nothing: otherwise cpack, run
# from the package test, would build every target of the tree behind the test run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# What the package holds: the programs, and one manual page in docs/ for each.
set(velmora_programs velmora velmora-send velmora-take)
set(velmora_man_pages velmora.1 velmora-send.1 velmora-take.1)

# The Debian changelog names the version it describes: a release without its entry
# is stopped here rather than packed with a changelog that ends one version early.
set(velmora_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${velmora_changelog} velmora_changelog_top LIMIT_COUNT 1)
if(NOT velmora_changelog_top MATCHES "^velmora \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${velmora_changelog_top}\": "
                      "add an entry for version ${PROJECT_VERSION} on top")
endif()

# Manual pages and the changelog are installed compressed as Debian wants them:
# gzip -9, and -n so that the bytes do not depend on the time or the file name.
set(velmora_gzipped)
function(velmora_gzip input)
  get_filename_component(name ${input} NAME)
  set(copy ${PROJECT_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${input} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${input}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(velmora_gzipped ${velmora_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()
foreach(page IN LISTS velmora_man_pages)
  velmora_gzip(${PROJECT_SOURCE_DIR}/docs/${page})
endforeach()
velmora_gzip(${velmora_changelog})
add_custom_target(velmora_gzipped ALL DEPENDS ${velmora_gzipped})

foreach(program IN LISTS velmora_programs)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped binary still carries the compiler's .comment and .note sections,
  # which nothing reads at run time.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()
foreach(page IN LISTS velmora_man_pages)
  install(FILES ${PROJECT_BINARY_DIR}/gzipped/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
foreach(program IN LISTS velmora_programs)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endforeach()

# The README's "Quick start" section, as plain text for share/doc: it is cut from the
# README at configure time, so the two cannot drift apart.
set(velmora_readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velmora_readme})
file(READ ${velmora_readme} velmora_readme_text)
string(FIND "${velmora_readme_text}" "\n## Quick start\n" velmora_quick_start_begin)
if(velmora_quick_start_begin EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Quick start\" section for share/doc/velmora")
endif()
math(EXPR velmora_quick_start_begin "${velmora_quick_start_begin} + 1")
string(SUBSTRING "${velmora_readme_text}" ${velmora_quick_start_begin} -1 velmora_quick_start)
string(FIND "${velmora_quick_start}" "\n## " velmora_quick_start_end)
string(SUBSTRING "${velmora_quick_start}" 0 ${velmora_quick_start_end} velmora_quick_start)
string(REPLACE "## Quick start\n" "Velmora: quick start\n" velmora_quick_start "${velmora_quick_start}")
string(STRIP "${velmora_quick_start}" velmora_quick_start)
set(velmora_quick_start_file ${PROJECT_BINARY_DIR}/doc/quick-start.txt)
set(velmora_quick_start_before "")
if(EXISTS ${velmora_quick_start_file})
  file(READ ${velmora_quick_start_file} velmora_quick_start_before)
endif()
if(NOT velmora_quick_start_before STREQUAL "${velmora_quick_start}\n")
  file(WRITE ${velmora_quick_start_file} "${velmora_quick_start}\n")
endif()

install(FILES ${PROJECT_BINARY_DIR}/gzipped/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
              ${velmora_quick_start_file}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/num.dat ${PROJECT_SOURCE_DIR}/docs/examples/traffic.out
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(VELMORA_MAINTAINER "Velmora maintainers <velmora@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(velmora_directory_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${velmora_directory_permissions})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${velmora_directory_permissions})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose NTS radiograms and send them to a packet BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora leads an amateur-radio operator, one prompt at a time, through
the parts of a National Traffic System radiogram: number, precedence,
handling, addressee, text, signature and notes. It counts the words of
the text for the check and appends each message to traffic.out in the
current folder as a complete ST message ending in /EX.
.
velmora-send hands the messages in traffic.out to the home packet-radio
BBS over telnet or a command's link (AX.25, a TNC), one dialogue per
message, and books each confirmed one in sent.out, so that every message
reaches the BBS once. It knows the prompts of F6FBB, LinBPQ and JNOS.
.
velmora-take takes the NTS traffic for the station's ZIP codes off the
BBS, keeping each message in received.out before it kills it there.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the binary, so the ncurses and C++ runtime dependencies follow the
# libraries it was really linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# `make package_source`: the tracked tree, without build folders or the operator's station.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/station/" "/\\\\.cache/")

include(CPack)
