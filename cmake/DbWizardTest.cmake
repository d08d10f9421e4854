# dbwizard_add_test(<source.cpp> LIBS <targets...> [LABELS <labels...>] [QT])
# Builds one test executable from one source file and registers it with CTest under the
# file's name. Tests get GoogleTest with its main(), or with QT a main() that first creates a
# QApplication (offscreen unless QT_QPA_PLATFORM says otherwise).
#
# GoogleTest comes from the system; a cross build (the core for Windows) may instead point
# DBWIZARD_GTEST_SOURCE_DIR at a GoogleTest source tree (Debian: /usr/src/googletest).
set(DBWIZARD_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build instead of the system's")
if(DBWIZARD_GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${DBWIZARD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
else()
    find_package(GTest REQUIRED)
endif()

function(dbwizard_add_test source)
    cmake_parse_arguments(ARG "QT" "" "LIBS;LABELS" ${ARGN})
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
    if(ARG_QT)
        target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/QtTestMain.cpp")
        target_link_libraries(${name} PRIVATE Qt6::Widgets)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "DBWIZARD_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
