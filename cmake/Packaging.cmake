# What `cmake --install` puts beside the binary, and the Debian package that
# `cpack -G DEB` makes of it. The version everywhere is PROJECT_VERSION.
include(GNUInstallDirs)

# Manual page: the template gets the version, then is gzipped as Debian wants.
set(TESSALINE_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/tessaline.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/tessaline.1.in ${TESSALINE_MAN_PAGE} @ONLY)
add_custom_command(
  OUTPUT ${TESSALINE_MAN_PAGE}.gz
  COMMAND gzip -9 -n -c ${TESSALINE_MAN_PAGE} > ${TESSALINE_MAN_PAGE}.gz
  DEPENDS ${TESSALINE_MAN_PAGE}
  COMMENT "Compressing the manual page")
add_custom_target(tessaline_man_page ALL DEPENDS ${TESSALINE_MAN_PAGE}.gz)
install(FILES ${TESSALINE_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, where each shell looks for them under the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/completions/tessaline.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tessaline)
install(FILES ${PROJECT_SOURCE_DIR}/completions/tessaline.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# Debian's zsh searches vendor-completions under /usr (where the package
# installs) and site-functions under /usr/local; the prefix is only known at
# install time.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zsh_dir vendor-completions)
  else()
    set(zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${zsh_dir}\" TYPE FILE
       FILES \"${PROJECT_SOURCE_DIR}/completions/_tessaline\")
")

# Documentation, with the licence as Debian's machine-readable copyright file
# and the changelog gzipped, as Debian policy wants them. The changelog's
# newest entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog tessaline_changelog_top LIMIT_COUNT 1)
if(NOT tessaline_changelog_top MATCHES "^tessaline \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog's newest entry is not version ${PROJECT_VERSION}: "
                      "add one at its top")
endif()
set(TESSALINE_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
  OUTPUT ${TESSALINE_CHANGELOG}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${TESSALINE_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(tessaline_changelog ALL DEPENDS ${TESSALINE_CHANGELOG})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/scaling.md
              ${PROJECT_SOURCE_DIR}/packaging/copyright ${TESSALINE_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tessaline maintainers <maintainers@users.noreply.c-seed-83214228.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compress images in batches from the command line")
set(CPACK_PACKAGE_DESCRIPTION
    "tessaline compresses image files and whole folders into JPEG, PNG, HEIC or
WebP, optionally resized to a longest side, with one line per file and a
summary or a JSON report. Photos are turned upright by their EXIF
orientation; transparency is kept for PNG and WebP.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, jq")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
