# The Debian package: the program, its man page, the systemd units and the
# package's documentation. `cpack -G DEB` in the build folder makes it.

set(parrotine_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${parrotine_pkg})

install(TARGETS parrotine RUNTIME DESTINATION bin)

# Debian wants man pages and changelogs compressed (a native package: changelog.gz), reproducibly (-n: no time stamp).
add_custom_command(
  OUTPUT ${parrotine_pkg}/parrotine.1.gz ${parrotine_pkg}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/parrotine.1 > ${parrotine_pkg}/parrotine.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/tools/debian/changelog >
          ${parrotine_pkg}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/parrotine.1 ${PROJECT_SOURCE_DIR}/tools/debian/changelog)
add_custom_target(parrotine_package_files ALL
  DEPENDS ${parrotine_pkg}/parrotine.1.gz ${parrotine_pkg}/changelog.gz)
install(FILES ${parrotine_pkg}/parrotine.1.gz DESTINATION share/man/man1)
install(FILES ${parrotine_pkg}/changelog.gz ${PROJECT_SOURCE_DIR}/tools/debian/copyright
        DESTINATION share/doc/parrotine)
install(FILES ${PROJECT_SOURCE_DIR}/tools/debian/parrotine.conf.example
        DESTINATION share/doc/parrotine/examples RENAME parrotine.conf)

# The units name the packaged program.
foreach(unit parrotine.service parrotine@.service)
  file(READ ${PROJECT_SOURCE_DIR}/tools/${unit} text)
  string(REPLACE "/usr/local/bin/parrotine" "/usr/bin/parrotine" text "${text}")
  file(WRITE ${parrotine_pkg}/${unit} "${text}")
  install(FILES ${parrotine_pkg}/${unit} DESTINATION lib/systemd/system)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/tools/parrotine.service ${PROJECT_SOURCE_DIR}/tools/parrotine@.service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parrotine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Parrotine developers <dev@parrotine.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Parrotine developers <dev@parrotine.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ICQ answering bot")
# CPack puts the summary first; this is the long description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Parrotine keeps one ICQ account online and answers every message from a
table of commands and replies; the message 911 raises an alarm to a second
number. It runs in a window or, with --headless, as a service: the package
brings a systemd unit and a template unit for one instance per account.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://parrotine.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
