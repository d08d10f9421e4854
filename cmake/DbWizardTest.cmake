# dbwizard_add_test(<source.cpp> LIBS <targets...> [LABELS <labels...>])
# Builds one test executable from one source file and registers it with CTest under the
# file's name. Every test file gets GoogleTest with its main().
find_package(GTest REQUIRED)

function(dbwizard_add_test source)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
    get_filename_component(name "${source}" NAME_WE)
    add_executable(${name} "${source}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "DBWIZARD_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
