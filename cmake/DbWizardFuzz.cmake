# dbwizard_add_fuzz_target(<source.cpp> LIBS <targets...>)
# Builds one libFuzzer target from one source file (clang; AddressSanitizer and
# UndefinedBehaviorSanitizer come from the "fuzz" preset's flags). Its seed corpus is the
# folder tests/fuzz/corpus/<name>, which must exist; scripts/fuzz.sh runs every target that
# has one. All targets build with the target dbwizard_fuzz_targets.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang with libFuzzer (use the \"fuzz\" preset)")
endif()
if(NOT TARGET dbwizard_fuzz_targets)
    add_custom_target(dbwizard_fuzz_targets)
endif()

function(dbwizard_add_fuzz_target source)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    get_filename_component(name "${source}" NAME_WE)
    set(corpus "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name}")
    if(NOT IS_DIRECTORY "${corpus}")
        message(FATAL_ERROR "Fuzz target ${name} has no seed corpus in ${corpus}")
    endif()
    add_executable(${name} "${source}")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/fuzz")
    add_dependencies(dbwizard_fuzz_targets ${name})
endfunction()
