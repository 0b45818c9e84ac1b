# What `cmake --install` puts under the prefix and what the packages hold:
# on Linux the programs in bin/, the udev rules where udev reads package
# rules, the manual pages and the documents; for Windows one flat folder that
# becomes the operator's zip. Both packages are built by CPack (see
# scripts/package-deb.sh and scripts/package-windows.sh).

# The programs every operator gets; companions join once their target exists.
set(PRESSFORGE_INSTALLED_PROGRAMS pressforge pressforge-info)
set(PRESSFORGE_COMPANION_PROGRAMS pressforge-list pressforge-fleet)

# Runs when the whole top-level directory has been read, so that a program
# defined after this file is included is installed too.
function(pressforge_install_programs)
  set(programs ${PRESSFORGE_INSTALLED_PROGRAMS})
  foreach(program ${PRESSFORGE_COMPANION_PROGRAMS})
    if(TARGET ${program})
      list(APPEND programs ${program})
    endif()
  endforeach()
  if(WIN32)
    install(TARGETS ${programs} RUNTIME DESTINATION .)
  else()
    install(TARGETS ${programs} RUNTIME DESTINATION bin)
  endif()
endfunction()
cmake_language(DEFER CALL pressforge_install_programs)

# The release date of this version, from its CHANGELOG.md heading: a version
# without its changelog entry does not configure.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT release_heading)
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for this version")
endif()
string(REGEX REPLACE ".* - " "" PRESSFORGE_RELEASE_DATE "${release_heading}")

set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PACKAGE_NAME pressforge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pressforge developers <pressforge@example.org>" CACHE STRING
    "The packages' maintainer, a name and a mail address")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash firmware and resources into thermal printers")
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  # Text files for Notepad: CR LF line ends, a .txt name.
  configure_file(${PACKAGING_DIR}/windows/README.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/CHANGELOG.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/CHANGELOG.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pressforge-${PROJECT_VERSION}-windows)
  # Unpacked into the folder with the image files: no folder of its own inside.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

install(FILES udev/70-pressforge.rules DESTINATION lib/udev/rules.d)

# Manual pages, compressed as Debian ships them (gzip -n: no name or time in the header).
file(GLOB MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
set(COMPRESSED_MAN_PAGES)
foreach(page ${MAN_PAGES})
  get_filename_component(name ${page} NAME)
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9 -n -c ${page} > ${compressed}
                     DEPENDS ${page} VERBATIM)
  list(APPEND COMPRESSED_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${COMPRESSED_MAN_PAGES})
install(FILES ${COMPRESSED_MAN_PAGES} DESTINATION share/man/man1)

# The documents, and what a Debian package must carry beside them: the
# copyright file and, for a package of our own, its changelog in Debian's form.
set(DOC_DIR share/doc/pressforge)
execute_process(COMMAND date -u -R -d "${PRESSFORGE_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE PRESSFORGE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PACKAGING_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES README.md CHANGELOG.md ${PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link (libusb-1.0-0 among them) give the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pressforge loads firmware images and printing resources (templates, PCX and
BMP graphics, data files) into thermal ticket and receipt printers over
serial lines and USB, proving every step with checksums and read-back.

The package holds the utility, its companion programs, the udev rules that
let the user at the seat open the printers' USB units, and manual pages.")
# udev reads its rules anew and applies them to the units already plugged in.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PACKAGING_DIR}/debian/postinst ${PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
