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
# drivers come from the system (the .deb depends on their Debian packages).
include(GNUInstallDirs)

set_target_properties(dbwizard PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS dbwizard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES packaging/dbwizard.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
install(FILES packaging/dbwizard.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/dbwizard COMPONENT Runtime)

install(TARGETS dbwizard RUNTIME DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
if(NOT WIN32)
    install(FILES packaging/dbwizard.svg packaging/dbwizard.desktop README.md
            DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME dbwizard)
set(CPACK_PACKAGE_VENDOR "Database Connection wizard")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Prepares and tests the database connection settings of an integration application")
set(CPACK_PACKAGE_DESCRIPTION
    "A wizard that finds, tests and saves the connection of an integration application to its\n\
ERP or web-store database (SQL Server, MySQL/MariaDB, PostgreSQL, Firebird, ODBC) in\n\
settings.ini, with the user name and password encrypted. Its command line checks, shows and\n\
writes the settings without a display.")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Database Connection wizard team <dbwizard@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt SQL drivers are plugins: nothing links them, so they are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-mysql, libqt6sql6-psql, libqt6sql6-odbc, libqt6sql6-ibase, qt6-qpa-plugins")
# SQL Server is reached through an ODBC driver: FreeTDS's, or Microsoft's when installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")

if(WIN32)
    include(WindowsPackage)
endif()

# Each generator installs its own layout.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
