# Installation and the Debian package.
# `cmake --install` lays out bin/velmora, bin/velmora-send and their pages in share/man/man1; `cpack` turns the same
# layout into velmora_<version>_<arch>.deb under /usr.
include(GNUInstallDirs)

# Installing and packing take what is built and build nothing: otherwise cpack, run
# from the package test, would build every target of the tree behind the test run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS velmora velmora-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/velmora.1 ${CMAKE_CURRENT_SOURCE_DIR}/docs/velmora-send.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(VELMORA_MAINTAINER "Velmora maintainers <velmora@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compose NTS radiograms for upload to a packet BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora leads an amateur-radio operator, one prompt at a time, through
the parts of a National Traffic System radiogram: number, precedence,
handling, addressee, text, signature and notes. It counts the words of
the text for the check and appends each message to traffic.out in the
current folder as a complete ST message ending in /EX, ready to be
uploaded to the home packet-radio BBS.")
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
