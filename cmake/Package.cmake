# Install rules for what a packaged install adds to the program and library
# (tools, manual pages, bash completion, Debian's copyright and changelog) and
# the CPack setup for a Debian package: `cpack -G DEB` in the build folder, or
# scripts/package.sh. Included by the root CMakeLists after Program.cmake.
include(GNUInstallDirs)

set(VARNHOLT_DEB_NAME varnholt)

foreach(tool dbfdump jetsql jetdump)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages: one troff source each in docs/man, the version filled in,
# compressed as Debian installs them (gzip -n: no name or time stamp, so the
# package is reproducible).
find_program(VARNHOLT_GZIP gzip REQUIRED)
set(man_outputs)
foreach(page varnholtwiz.1 dbfdump.1 jetsql.1 jetdump.1 libvarnholtconv.3)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(filled ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${filled} @ONLY)
  add_custom_command(OUTPUT ${filled}.gz
    COMMAND ${VARNHOLT_GZIP} -9 -n -c ${filled} > ${filled}.gz
    DEPENDS ${filled} ${source}
    COMMENT "Compressing manual page ${page}")
  list(APPEND man_outputs ${filled}.gz)
  install(FILES ${filled}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/varnholtwiz.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME varnholtwiz)

# Debian wants its copyright file and a compressed changelog in the package's
# documentation folder.
# The version has no Debian revision, so this is a native package: its
# changelog is changelog.gz.
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${VARNHOLT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(debian_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VARNHOLT_DEB_NAME})

set(CPACK_PACKAGE_NAME ${VARNHOLT_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Varnholt developers")
# The maintainer field; set it to a real address when publishing the package.
set(VARNHOLT_PACKAGE_CONTACT "Varnholt developers <varnholt@example.org>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT "${VARNHOLT_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert dBase and FoxPro tables into Access databases")
set(CPACK_PACKAGE_DESCRIPTION
  "Converts dBase, FoxPro, Visual FoxPro, Clipper and Harbour tables (.dbf with\n\
their memo files) into Access databases (.mdb versions 1.0 to 4.0, .accdb\n\
version 12.0) with its own database engine. The package holds the program\n\
varnholtwiz (a Qt wizard, or headless with /SILENT), the tools dbfdump, jetsql\n\
and jetdump, and the shared library libvarnholtconv with its C header and\n\
pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies come from the binaries (dpkg-shlibdeps), so Qt and the C++
# runtime are pulled in by apt without a hand-kept list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library's ldconfig trigger, which Debian's checker asks for. CPack adds
# its own ldconfig calls to postinst and postrm as well; they are redundant but
# harmless.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
