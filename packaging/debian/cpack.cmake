# The Debian package: cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DORLIX_SYSTEMD_UNIT_DIR=/lib/systemd/system
# (scripts/package-deb.sh does all of it).
set(CPACK_PACKAGE_NAME orlix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmor")
set(CPACK_PACKAGE_CONTACT "ORLIX maintainers <orlix@velmor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the clock on GNSS time (NMEA/TSIP and PPS on CTS)")
# The summary above is the synopsis; this is the long text after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ORLIX reads a GNSS receiver on a serial port (NMEA 0183 sentences or Trimble\n\
TSIP reports) and its pulse per second on the CTS line, and sets the system\n\
clock to the second that an accepted pulse starts. It stands aside while an\n\
NTP client keeps the clock. It runs as a systemd service or in a terminal\n\
with a status view.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orlix_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmor.invalid/orlix")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(ORLIX_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${ORLIX_DEBIAN_DIR}/conffiles;${ORLIX_DEBIAN_DIR}/postinst;${ORLIX_DEBIAN_DIR}/postrm")
# What Debian's policy asks of every package (a native one: its changelog
# is changelog.gz).
set(ORLIX_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/orlix)
install(FILES ${ORLIX_DEBIAN_DIR}/copyright DESTINATION ${ORLIX_DOC_DIR})
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                   COMMAND gzip -9n -c ${ORLIX_DEBIAN_DIR}/changelog >
                           ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
                   DEPENDS ${ORLIX_DEBIAN_DIR}/changelog)
add_custom_target(orlix_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${ORLIX_DOC_DIR})
include(CPack)
