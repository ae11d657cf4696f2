# Installation and the Debian package: the program, its two manual pages, the bash
# completion, and the copyright, changelog and examples under share/doc/korva.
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

# bash-completion loads completions/NAME when NAME is first completed.
install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/korva.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME korva)

# The copyright in Debian's machine-readable format and the changelog (compressed as
# the manual pages are), both naming the maintainer.
set(korva_doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${korva_doc}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${korva_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${korva_doc}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${korva_doc}/changelog ${korva_doc}/changelog.gz
  DEPENDS ${korva_doc}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(korva_changelog ALL DEPENDS ${korva_doc}/changelog.gz)
install(FILES ${korva_doc}/copyright ${korva_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/korva.cron ${CMAKE_SOURCE_DIR}/docs/examples/korva.logrotate
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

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
