# Installation and packages.
#
#   cmake --install build                                  the program, its desktop entry and
#                                                          icon under PREFIX (bin/, share/)
#   cmake --install build --component Portable --prefix D  the program alone in D, beside the
#                                                          settings.ini it reads by default
#   cpack -G DEB / cpack -G TGZ (in build/)                a .deb of the first, a .tar.gz of
#                                                          the second
#
# The program finds libraries placed beside it (RPATH $ORIGIN), so the portable folder can be
# moved anywhere, for example beside the application that reads settings.ini. Qt and its SQL
# drivers come from the system (the .deb depends on their Debian packages). The archive has no
# desktop entry: one cannot start a program from the folder it was unpacked in.
#
# The .deb also carries the manual page and the bash completion (written at build time from
# the command line's option table, src/app/Options.cpp), the machine-readable copyright file
# and the Debian changelog. Its maintainer is DBWIZARD_DEB_MAINTAINER.
include(GNUInstallDirs)

# The system installation and the .deb (Linux).
if(NOT WIN32)
    set(DBWIZARD_DEB_MAINTAINER "Database Connection wizard team <dbwizard@example.org>"
        CACHE STRING "Maintainer field of the .deb (name <address>)")
    set(DBWIZARD_DEB_RELEASE 1 CACHE STRING "Debian revision of the .deb")
    set(DBWIZARD_DEB_VERSION "${PROJECT_VERSION}-${DBWIZARD_DEB_RELEASE}")

    # The changelog compressed as Debian installs it (gzip -9n: no name, no time in the header).
    configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        COMMAND ${DBWIZARD_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
                > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
    add_custom_target(dbwizard_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)

    set_target_properties(dbwizard PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS dbwizard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    install(FILES packaging/dbwizard.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
    install(FILES packaging/dbwizard.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
    install(FILES README.md packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dbwizard COMPONENT Runtime)
    install(FILES packaging/debian/lintian-overrides RENAME dbwizard
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT Runtime)
    install(FILES ${DBWIZARD_MAN_PAGE}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
    install(FILES ${DBWIZARD_COMPLETION} RENAME dbwizard
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Runtime)
endif()

install(TARGETS dbwizard RUNTIME DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
if(NOT WIN32)
    install(FILES packaging/dbwizard.svg README.md DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME dbwizard)
set(CPACK_PACKAGE_VENDOR "${DBWIZARD_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wizard for the database settings of an integration application")
set(CPACK_PACKAGE_DESCRIPTION
    "A wizard that finds, tests and saves the connection of an integration\n\
application to its ERP or web-store database (SQL Server, MySQL/MariaDB,\n\
PostgreSQL, Firebird, ODBC) in settings.ini, with the user name and\n\
password encrypted. Its command line checks, shows and writes the settings\n\
without a display.")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DBWIZARD_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DBWIZARD_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt SQL drivers are plugins, and OpenSSL (the TLS checks) is loaded when first needed:
# nothing links them, so they are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-mysql, libqt6sql6-psql, libqt6sql6-odbc, libqt6sql6-ibase, qt6-qpa-plugins, libssl3")
# SQL Server is reached through an ODBC driver: FreeTDS's, or Microsoft's when installed. The
# server search in the domain's directory loads libldap, which signs in with Cyrus SASL's
# Kerberos module, when it is asked; every other search runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, libldap-2.5-0, libsasl2-modules-gssapi-mit")

if(WIN32)
    include(WindowsPackage)
endif()

# Each generator installs its own layout.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
