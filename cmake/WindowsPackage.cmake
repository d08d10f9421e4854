# The Windows program's folder (install component Portable, packed by cpack -G ZIP as
# dbwizard-<version>-windows-x64.zip): dbwizard.exe and its console twin dbwizard-cli.exe, the
# Qt DLLs beside them with the plugins Qt looks for there (platforms/, styles/, sqldrivers/),
# the licence notices and a short README. Qt is shared, so anyone may replace its DLLs; the
# MinGW runtime is linked into each program and DLL. scripts/build-windows.sh builds it.
install(TARGETS dbwizard-cli RUNTIME DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
foreach(module Core Gui Widgets Sql)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
endforeach()
foreach(plugin platforms/QWindowsIntegrationPlugin styles/QWindowsVistaStylePlugin
               sqldrivers/QODBCDriverPlugin)
    string(REGEX MATCH "^[^/]+" folder ${plugin})
    string(REGEX REPLACE "^[^/]+/" "" target ${plugin})
    if(NOT TARGET Qt6::${target})
        message(FATAL_ERROR "The Qt for Windows at ${QT6_INSTALL_PREFIX} has no ${target}")
    endif()
    install(FILES $<TARGET_FILE:Qt6::${target}> DESTINATION ${folder}
            COMPONENT Portable EXCLUDE_FROM_ALL)
endforeach()
install(FILES packaging/windows/README.txt DESTINATION . COMPONENT Portable EXCLUDE_FROM_ALL)
# The notices of Qt, the libraries built into it and the MinGW runtime, gathered by
# scripts/build-windows.sh from the sources they were built from.
set(DBWIZARD_WINDOWS_NOTICES "" CACHE PATH "Folder of the licence notices the Windows zip carries")
if(DBWIZARD_WINDOWS_NOTICES)
    install(DIRECTORY ${DBWIZARD_WINDOWS_NOTICES}/ DESTINATION licenses
            COMPONENT Portable EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "dbwizard-${PROJECT_VERSION}-windows-x64")
