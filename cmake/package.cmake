# Installation and the Debian package: the program and its two manual pages.
#   make install    cmake --install BUILD --prefix PREFIX --strip
#   make package    cpack -G DEB in BUILD, the package lands in BUILD/package
include(GNUInstallDirs)

# The manual pages are installed compressed, as Debian keeps them (gzip -9n: no
# name or time stamp in the header, so the same page always gives the same bytes).
set(korva_compressed_pages "")
foreach(page korva.1 korva.5)
  set(source ${CMAKE_SOURCE_DIR}/docs/${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND korva_compressed_pages ${compressed})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(korva_manual_pages ALL DEPENDS ${korva_compressed_pages})

install(TARGETS korva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(KORVA_PACKAGE_MAINTAINER "korva maintainers <korva@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VERSION 6.10.00)
set(CPACK_PACKAGE_CONTACT ${KORVA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "area subscriber for ZYNK bulletin-board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "korva keeps the message areas (subs) of a ZYNK BBS in step with a
store-and-forward network: it reads the network's sub list, links message
bases, lets the sysop subscribe and drop subs on a full-screen list, and mails
Add, Delete and Create requests to the hosts and the co-ordinator. As a host
it applies the requests it receives. It reads and writes the BBS's DOS files
byte for byte, beside the BBS's own programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the library packages and their versions, from dpkg-shlibdeps (dpkg-dev),
# which CPack runs on the binaries it finds with file(1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
