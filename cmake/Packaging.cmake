# Desktop integration and the Debian package.
#   cmake --install <build>           kalvor and kalvor-sim, stripped, in bin (their own install
#                                     rules), the menu entry and the icon in the standard share
#                                     folders, share/doc/kalvor/copyright and README.md; the
#                                     clock service (clockd/CMakeLists.txt): sbin/kalvor-clockd,
#                                     its systemd units and the tmpfiles.d entry of /run/kalvor;
#                                     the udev rule of /dev/pps* (group dialout)
#   cd <build> && cpack -G DEB        kalvor_<version>-1_<arch>.deb, whose maintainer scripts
#                                     (clockd/deb/) make the group kalvor and enable the socket

# The programs that the install rules take from the build: the demo builds this target, and a
# test checks that nothing installed lies outside it.
add_custom_target(kalvor-programs)
add_dependencies(kalvor-programs kalvor kalvor-sim kalvor-clockd)

install(FILES ${PROJECT_SOURCE_DIR}/app/kalvor.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/kalvor.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# /dev/pps* for the group dialout (a receiver's pulse on a PPS device), as its serial port.
install(FILES ${PROJECT_SOURCE_DIR}/clockd/deb/60-kalvor-pps.rules DESTINATION lib/udev/rules.d)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kalvor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kalvor developers")
set(CPACK_PACKAGE_CONTACT "Kalvor developers <kalvor-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the computer's clock from a GPS receiver")
# The long description, one Debian control line each (CPack indents them).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Kalvor reads NMEA 0183 sentences from a GPS receiver on a serial or USB"
  "port (it finds the port of a USB receiver and the line's speed itself),"
  "takes the date and time (UTC) from a ZDA sentence, or from an RMC sentence"
  "of a receiver that sends no ZDA, and, at the next GGA sentence, sets the"
  "clock to it plus a chosen offset in milliseconds; it shows the time in the"
  "local zone. It repeats this at a chosen interval while connected, and sets"
  "nothing from a time that the one before it does not confirm. It can feed"
  "chrony or ntpd instead (SOCK reference clock or NTP shared memory)."
  ""
  "The window sets the clock through kalvor-clockd, a small clock service"
  "started by systemd at the window's first request: the members of the group"
  "kalvor (made by this package) may set this machine's clock, nobody else."
  ""
  "The package also holds kalvor-sim, a receiver simulator on a"
  "pseudo-terminal, for trying Kalvor without a receiver.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The Qt libraries (widgets, serial port) come from dpkg-shlibdeps; the window's font,
# and the SVG image plugin that draws the window's icon, are not linked and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic, libqt6svg6, passwd")
# The group kalvor, the runtime folder, the socket enabled (started where systemd runs);
# stopped before removal; the group removed on purge only.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/clockd/deb/postinst ${PROJECT_SOURCE_DIR}/clockd/deb/prerm
  ${PROJECT_SOURCE_DIR}/clockd/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# share/doc/kalvor/copyright in Debian's machine-readable format: the licence text from
# LICENSE, from its permission notice on, as the field's continuation lines.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kalvor_license)
string(FIND "${kalvor_license}" "Permission is hereby granted" kalvor_notice)
if(kalvor_notice LESS 0)
  message(FATAL_ERROR "LICENSE: no permission notice found for the Debian copyright file")
endif()
string(SUBSTRING "${kalvor_license}" ${kalvor_notice} -1 kalvor_license)
string(STRIP "${kalvor_license}" kalvor_license)
string(REPLACE "\n\n" "\n.\n" kalvor_license "${kalvor_license}")
string(REPLACE "\n" "\n " kalvor_license "${kalvor_license}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Kalvor
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: Kalvor developers
License: MIT
 @kalvor_license@
")
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kalvor)

include(CPack)
